// The whole system on this machine: the game host opens the real mod library, whose start-up
// load brings the real service client (embedded in the library) into the JVM; the service
// client talks HTTPS to the stand-in web service, run as a separate process. The simulator's
// driver (sim::Game) plays the game's and the player's part, as in the simulator's scripts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "game.hpp"
#include "hostplatform/game.hpp"
#include "service.hpp"
#include "songcore/shared/SongCore.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr char kToken[] = "e2e-token-7f3a";

// The stand-in web service as a child process, started as the simulator starts it; it stops
// when the object goes.
struct StandInService {
    sim::StandinProcess process;
    std::string problem;
    StandInService(std::string const& address, fs::path const& log) {
        sim::StandinOptions options;
        options.java = QUILORA_JAVA;
        options.class_path = std::string(QUILORA_STANDIN_JAR) + ":" + QUILORA_ANDROID_JSON_JAR;
        options.address = address;
        options.keystore = std::string(QUILORA_TLS_DIR) + "/server.p12";
        options.password = "standin";
        options.accounts = {std::string(kToken) + "=e2e_player"};
        options.extra = {"--demo", "1", "--log", log.string(), "--quiet"};
        problem = process.launch(options);
        if (problem.empty()) problem = process.wait_ready(60);
    }
};

std::string readAll(fs::path const& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EndToEnd, BrowseInstallAndSubmitAScore) {
    std::string address = support::jvmProperty("quilora.standin.address");
    ASSERT_FALSE(address.empty()) << "run with the stand-in JVM options";
    fs::path root = fs::path(testing::TempDir()) / ("quilora-e2e-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path files = root / "files", levels = root / "levels", log = root / "requests.log";
    fs::create_directories(files / "QuiloraRuvud");
    fs::create_directories(levels);
    std::ofstream(files / "QuiloraRuvud" / "session.json")
        << R"({"accessToken":")" << kToken << R"(","username":"e2e_player"})";

    StandInService service(address, log);
    ASSERT_EQ(service.problem, "");

    // The game host opens the mod and late-loads it; the start-up load runs at the second
    // update.
    sim::Game game;
    ASSERT_EQ(game.start(QUILORA_MOD_LIBRARY, files, levels, {}), "");
    game.tick();

    // The screen shows the first catalogue page's selected map.
    game.open_screen();
    auto textAreas = std::ranges::count_if(
        game.widgets(), [](sim::Widget const& w) { return w.kind == sim::Widget::Text; });
    ASSERT_GE(textAreas, 2);
    auto selected = [&] { return game.area_text(1); };
    ASSERT_TRUE(game.run_until(30, [&] {
        return selected().find(u"Neon Tide") != std::u16string::npos;
    })) << support::utf8(selected());
    EXPECT_NE(selected().find(u"Kite Assembly"), std::u16string::npos);
    EXPECT_NE(support::utf8(game.area_text(0)).find("e2e_player"), std::string::npos)
        << support::utf8(game.area_text(0));

    // Install: the map lands in the custom-levels folder; the next pass asks for one rescan.
    hostplatform::songcore::clear_refresh_calls();
    ASSERT_TRUE(game.press(u"Установить карту"));
    ASSERT_TRUE(game.run_until(30, [] { return !hostplatform::songcore::refresh_calls().empty(); }))
        << support::utf8(game.area_text(0));
    std::string hash;
    for (auto const& entry : fs::directory_iterator(levels)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("Quilora-", 0) == 0) hash = name.substr(8);
    }
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_TRUE(fs::exists(levels / ("Quilora-" + hash) / "Info.dat"));
    game.run_until(1.0, [] { return false; });
    EXPECT_EQ(hostplatform::songcore::refresh_calls(), std::vector<bool>{false});

    // A finished qualifying level (Easy, cleared, no modifiers, solo) reaches the service as a
    // score upload; the level id holds the hash as the folder name has it.
    sim::Play play;
    play.map.hash = hash;
    play.difficulty = "Easy";
    play.score = 424242;
    play.upper_case_id = false;
    hostplatform::game::clear_finish_calls();
    game.play(play);
    EXPECT_EQ(game.finishes(), 1u);
    std::string upload;
    ASSERT_TRUE(game.run_until(30, [&] {
        std::istringstream lines(readAll(log));
        for (std::string line; std::getline(lines, line);) {
            // One JSON object per request; its writer escapes '/' as "\/".
            for (auto at = line.find("\\/"); at != std::string::npos; at = line.find("\\/", at))
                line.erase(at, 1);
            if (line.find(R"("path":"/api/game/scores")") != std::string::npos) upload = line;
        }
        return !upload.empty();
    })) << readAll(log);
    EXPECT_NE(upload.find(R"("method":"POST")"), std::string::npos) << upload;
    EXPECT_NE(upload.find(std::string("Bearer ") + kToken), std::string::npos) << upload;
    EXPECT_NE(upload.find(hash), std::string::npos) << upload;
    EXPECT_NE(upload.find("424242"), std::string::npos) << upload;
    EXPECT_NE(upload.find("Easy"), std::string::npos) << upload;
    EXPECT_TRUE(support::androidLog().empty());
    // The service client lives on and may be saving the session right now (after the upload
    // it saves the emptied queue): the clean-up takes what it can and does not fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
