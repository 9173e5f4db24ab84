// The simulator's helpers that need neither the game nor the terminal: script lines, the
// linking code on the screen, wrapping, text conversions, installed maps' Info.dat, the session
// file's values, and the service helpers that need no service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "data.hpp"
#include "layout.hpp"
#include "script_line.hpp"
#include "service.hpp"
#include "utf.hpp"

namespace {

TEST(ScriptLine, SplitsWordsQuotesAndKeepsTheRest) {
    struct Case {
        char const* line;
        char const* verb;
        std::vector<std::string> words;
        // The rest keeps quotes and escapes as written. Just one space after the verb is dropped,
        // so "type  two" leaves " two", and a carriage return at the end of the line goes too.
        char const* rest;
    } cases[] = {
        {"", "", {}, ""},
        {"   # a comment", "", {}, ""},
        {"open", "open", {}, ""},
        {"press Связать аккаунт", "press", {"Связать", "аккаунт"}, "Связать аккаунт"},
        {"  wait 1 \"1 / 3   ·   Easy\" 5",
         "wait",
         {"1", "1 / 3   ·   Easy", "5"},
         "1 \"1 / 3   ·   Easy\" 5"},
        {"type \"  a \\\"b\\\" \\\\ \"", "type", {"  a \"b\" \\ "}, "\"  a \\\"b\\\" \\\\ \""},
        {"type  two  spaces\r", "type", {"two", "spaces"}, " two  spaces"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        auto line = sim::split_line(c.line);
        EXPECT_EQ(line.verb, c.verb);
        EXPECT_EQ(line.words, c.words);
        EXPECT_EQ(line.rest, c.rest);
    }
    // A quote left open is an error, not a text that runs to the end of the line.
    EXPECT_THROW(sim::split_line("wait 0 \"open"), std::invalid_argument);
}

// The quotes go only if one quoted text makes up the whole rest; its inner spaces are kept.
// Anything else comes back unchanged.
TEST(ScriptLine, UnquotesARestThatIsOneQuotedText) {
    EXPECT_EQ(sim::unquote_rest("\"  северное \""), "  северное ");
    EXPECT_EQ(sim::unquote_rest("Связать аккаунт"), "Связать аккаунт");
    EXPECT_EQ(sim::unquote_rest("\"a\" \"b\""), "\"a\" \"b\"");  // two texts: as written
    EXPECT_EQ(sim::unquote_rest(""), "");
}

// The first word is the slot, and the words after it are joined by single spaces. The last word
// counts as the timeout only if it is a number and a fragment word remains before it: "2 1.5 2.5"
// waits for "1.5" with timeout 2.5, while in "1 36" the 36 is the fragment. A timeout of 0 means
// none was given.
TEST(ScriptLine, WaitTakesATrailingNumberAsTimeoutOnlyAfterAFragment) {
    struct Case {
        std::vector<std::string> words;
        int slot;
        char const* fragment;
        double timeout;
    } cases[] = {
        {{"0", "Игрок", "·", "Player"}, 0, "Игрок · Player", 0},
        {{"0", "Игрок", "30"}, 0, "Игрок", 30},
        {{"2", "1.5", "2.5"}, 2, "1.5", 2.5},
        {{"1", "36"}, 1, "36", 0},  // the only fragment word stays the fragment
        {{"1", "1 / 36"}, 1, "1 / 36", 0},
    };
    for (auto const& c : cases) {
        auto args = sim::parse_wait(c.words);
        EXPECT_EQ(args.slot, c.slot);
        EXPECT_EQ(args.fragment, c.fragment);
        EXPECT_EQ(args.timeout, c.timeout);
    }
    // In turn: no fragment, a slot above the accepted 0 to 2, a negative slot, and a slot that is
    // not a number.
    for (auto const& bad :
         std::vector<std::vector<std::string>>{{"0"}, {"3", "x"}, {"-1", "x"}, {"a", "x"}})
        EXPECT_THROW(sim::parse_wait(bad), std::invalid_argument) << bad[0];
}

TEST(ScriptLine, Numbers) {
    EXPECT_EQ(sim::parse_number("12"), 12);
    EXPECT_EQ(sim::parse_number("0.5"), 0.5);
    // Several of these, such as "1e3", " 1", "inf" and "nan", would be read by strtod, so the
    // parser has to be stricter than that: plain digits with an optional fraction.
    for (char const* bad : {"", "-1", "1e3", "12a", " 1", "inf", "nan"})
        EXPECT_FALSE(sim::parse_number(bad).has_value()) << bad;
}

// A code line is a code, the spaced middle dot and the address of a connect page. The host may
// differ and the code may be short, but the code must not be empty, and a line without the
// separator does not count.
TEST(LinkCode, ReadsTheCodeFromTheCodeLineOnly) {
    EXPECT_EQ(sim::link_code(u"Аккаунт не связан\nABCD-EF23   \u00B7   quilora.test/connect/\n"
                             u"Откройте ссылку на Quest или введите код на телефоне."),
              u"ABCD-EF23");
    EXPECT_EQ(sim::link_code(u"Аккаунт не связан\nQ7   \u00B7   other.host/connect/"), u"Q7");
    EXPECT_FALSE(sim::link_code(u"Аккаунт не связан").has_value());
    EXPECT_FALSE(sim::link_code(u"").has_value());
    // A notice that merely mentions the page is not a code line.
    EXPECT_FALSE(sim::link_code(u"Игрок \u00B7 Ann\nsee quilora.test/connect/").has_value());
    EXPECT_FALSE(sim::link_code(u"   \u00B7   quilora.test/connect/").has_value());
}

// A line may fill the width exactly: "one two" has 7 characters and fits in 7, and the space at
// the break is dropped. A word longer than the width is cut into full pieces, and its remainder
// "ij" stays alone because "ij xy" needs 5 of 4. Runs of spaces inside a line are kept.
TEST(Wrap, BreaksAtSpacesKeepsLineFeedsAndCutsLongWords) {
    struct Case {
        std::wstring text;
        std::size_t width;
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"", 10, {L""}},
        {L"one two three", 7, {L"one two", L"three"}},
        {L"a\n\nb", 5, {L"a", L"", L"b"}},
        {L"1 / 3   ·   Easy", 40, {L"1 / 3   ·   Easy"}},
        {L"abcdefghij xy", 4, {L"abcd", L"efgh", L"ij", L"xy"}},
        {L"Ваш результат · #1 · 123456", 16, {L"Ваш результат ·", L"#1 · 123456"}},
    };
    for (auto const& c : cases) EXPECT_EQ(sim::wrap(c.text, c.width), c.lines);
    // A width of 0 gives no lines at all, unlike an empty text at a usable width, which gives one
    // empty line.
    EXPECT_TRUE(sim::wrap(L"x", 0).empty());
}

TEST(Utf, RoundTripsCyrillicAndSurrogatePairs) {
    // The note sign lies outside the basic plane: two units in UTF-16, four bytes in UTF-8 and a
    // single wchar_t where that has 32 bits, as on Linux.
    std::u16string text = u"Сложность · \U0001F3B5 ok";
    EXPECT_EQ(sim::utf16(sim::utf8(text)), text);
    EXPECT_EQ(sim::from_wide(sim::wide(text)), text);
    EXPECT_EQ(sim::utf8(u"\u00B7"), "\xC2\xB7");
    // The literal is split because a hex escape takes all hex digits that follow; in one piece,
    // the b would become part of the escape.
    EXPECT_EQ(sim::utf16("a\xFF"
                         "b"),
              u"a\uFFFDb");  // a stray byte does not end the text
    EXPECT_EQ(sim::utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(InstalledMaps, ReadsTitleArtistAndStandardDifficulties) {
    sim::InstalledMap map;
    sim::read_info(R"({"_songName":"Северное \u0441ияние","_songAuthorName":"A \"B\"",
        "_difficultyBeatmapSets":[
          {"_beatmapCharacteristicName":"OneSaber","_difficultyBeatmaps":[{"_difficulty":"Hard"}]},
          {"_beatmapCharacteristicName":"Standard","_difficultyBeatmaps":[
             {"_difficulty":"Easy","_beatmapFilename":"Easy.dat"},{"_difficulty":"Expert"}]}]})",
                   map);
    EXPECT_EQ(map.title, "Северное сияние");
    EXPECT_EQ(map.artist, "A \"B\"");
    EXPECT_EQ(map.difficulties, (std::vector<std::string>{"Easy", "Expert"}));

    sim::InstalledMap broken;
    // JSON that breaks off must neither throw nor leave a partial title.
    sim::read_info("{\"_songName\": ", broken);
    EXPECT_TRUE(broken.title.empty());
}

TEST(InstalledMaps, ListsOnlyQuiloraFoldersWithInfo) {
    auto root = std::filesystem::path(testing::TempDir()) / "sim-levels";
    // The folder's name is fixed, so remains of an earlier, interrupted run are removed first.
    std::filesystem::remove_all(root);
    // The bb folder is made before aa, yet aa is expected first, so the list has to be sorted. The
    // other entries each fail one condition: no Info.dat, no "Quilora-" prefix or, for the one
    // added below, not a folder.
    for (char const* name : {"Quilora-bb", "Quilora-aa", "Quilora-no-info", "Other"})
        std::filesystem::create_directories(root / name);
    std::ofstream(root / "Quilora-aa" / "Info.dat") << R"({"_songName":"A"})";
    std::ofstream(root / "Quilora-bb" / "Info.dat") << R"({"_songName":"B"})";
    std::ofstream(root / "Other" / "Info.dat") << R"({"_songName":"X"})";
    std::ofstream(root / "Quilora-file") << "not a folder";
    auto maps = sim::installed_maps(root);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].hash, "aa");
    EXPECT_EQ(maps[0].title, "A");
    EXPECT_EQ(maps[1].hash, "bb");
    EXPECT_TRUE(sim::installed_maps(root / "missing").empty());
    std::filesystem::remove_all(root);
}

// Only a string directly in the top-level object is found. A member of another type, a nested
// member, JSON that breaks off and a top-level array all give no value instead of an exception.
TEST(Session, JsonStringReadsTopLevelStrings) {
    char const* session =
        R"({"accessToken":"tok-1","username":"Ann \u00e9","queue":[{"hash":"x"}]})";
    EXPECT_EQ(sim::json_string(session, "accessToken"), "tok-1");
    EXPECT_EQ(sim::json_string(session, "username"), "Ann é");
    EXPECT_FALSE(sim::json_string(session, "queue").has_value());
    EXPECT_FALSE(sim::json_string(session, "hash").has_value());  // not a top-level member
    EXPECT_FALSE(sim::json_string("{\"accessToken\":", "accessToken").has_value());
    EXPECT_FALSE(sim::json_string("[\"accessToken\"]", "accessToken").has_value());
}

// A space becomes "+", and "&" and "=" are escaped since they separate fields. Other text is
// escaped byte by byte in UTF-8: "А" is the two bytes D0 90 and so gives "%D0%90".
TEST(Service, FormEncodesUtf8) {
    EXPECT_EQ(sim::form_encode("ABCD-EF23"), "ABCD-EF23");
    EXPECT_EQ(sim::form_encode("Ann B&c=d"), "Ann+B%26c%3Dd");
    EXPECT_EQ(sim::form_encode("Аня"), "%D0%90%D0%BD%D1%8F");
}

TEST(Service, PortProblemNamesATakenPortAndBadAddresses) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroing leaves the port at 0, which lets the system pick a free one in bind; getsockname
    // then reads which one it was.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t size = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    int port = ntohs(where.sin_port);

    EXPECT_NE(sim::port_problem("127.0.0.1", port).find("is taken by another program"),
              std::string::npos);
    // Once the listening socket is closed, the same port must be reported as free, with an empty
    // text. No connection was ever accepted on it, so none lingers to keep the port busy.
    close(fd);
    EXPECT_EQ(sim::port_problem("127.0.0.1", port), "");
    // A host name is refused even if it would resolve, as only numeric IPv4 is accepted. The
    // address after it belongs to a range reserved for documentation, so this machine should not
    // have it.
    EXPECT_NE(sim::port_problem("localhost", port).find("not an IPv4 address"), std::string::npos);
    EXPECT_NE(sim::port_problem("192.0.2.1", port).find("not an address of this machine"),
              std::string::npos);
}

}  // namespace
