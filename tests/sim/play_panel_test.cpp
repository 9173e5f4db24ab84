// The panel to play a level: its list of maps follows installs and removals made while it is
// open, so that a map installed meanwhile can be played, a removed one never is, and the
// selected map stays selected while it is installed.
#include "play_panel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr wint_t kDown = sim::kFunctionKey + KEY_DOWN;
constexpr wint_t kRight = sim::kFunctionKey + KEY_RIGHT;
constexpr wint_t kEnter = L'\n';

// A custom-levels folder of its own for each case.
class PlayPanelTest : public testing::Test {
  protected:
    void SetUp() override {
        auto const* test = testing::UnitTest::GetInstance()->current_test_info();
        levels_ = fs::temp_directory_path() /
                  ("quilora-play-panel-" + std::to_string(getpid()) + "-" + test->name());
        fs::remove_all(levels_);
        fs::create_directories(levels_);
    }
    void TearDown() override { fs::remove_all(levels_); }

    // An installed map "Quilora-<hash>" with the title "Map <hash>" and Easy, Normal and Hard.
    void install(std::string const& hash) {
        fs::create_directories(levels_ / ("Quilora-" + hash));
        std::ofstream(levels_ / ("Quilora-" + hash) / "Info.dat")
            << R"({"_songName": "Map )" << hash << R"(", "_songAuthorName": "Someone",
                  "_difficultyBeatmapSets": [{"_beatmapCharacteristicName": "Standard",
                  "_difficultyBeatmaps": [{"_difficulty": "Easy"}, {"_difficulty": "Normal"},
                                          {"_difficulty": "Hard"}]}]})";
    }
    void remove(std::string const& hash) { fs::remove_all(levels_ / ("Quilora-" + hash)); }

    fs::path levels_;
};

// The keys of a case: d is ↓ (the next map), r is → (the next difficulty).
void press(sim::PlayPanel& panel, std::string const& keys) {
    for (char key : keys) EXPECT_FALSE(panel.key(key == 'd' ? kDown : kRight)) << key;
}

std::vector<std::string> words(std::string const& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

TEST_F(PlayPanelTest, TheMapsFollowInstallsAndRemovalsWhileOpen) {
    struct Case {
        char const* name;
        char const* before;  // the maps installed when the panel opens
        char const* keys;    // pressed before the change
        char const* change;  // +hash installs a map, -hash removes one
        char const* then;    // pressed after the change, before Enter
        char const* map;     // the map the play is on ("": no play)
        char const* difficulty;
    } cases[] = {
        {"a map installed meanwhile can be selected", "bb", "", "+cc", "d", "Map cc", "Easy"},
        {"the selected map stays selected when a map comes before it", "bb dd", "dr", "+aa", "",
         "Map dd", "Normal"},
        {"the selected map stays selected when the map before it goes", "bb dd", "dr", "-bb", "",
         "Map dd", "Normal"},
        {"a removed map is not played: the map now at its place is", "bb dd ff", "dr", "-dd", "",
         "Map ff", "Easy"},
        {"the selected map, the last in the list, removed: the one before it is played", "bb dd",
         "d", "-dd", "", "Map bb", "Easy"},
        {"no map left: nothing is played", "bb", "r", "-bb", "", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(levels_);
        fs::create_directories(levels_);
        for (auto const& hash : words(c.before)) install(hash);
        sim::PlayPanel panel;
        ASSERT_TRUE(panel.start(levels_));
        press(panel, c.keys);
        for (auto const& change : words(c.change)) {
            if (change[0] == '+')
                install(change.substr(1));
            else
                remove(change.substr(1));
        }
        press(panel, c.then);
        auto play = panel.key(kEnter);
        if (!*c.map) {
            EXPECT_FALSE(play);
            EXPECT_FALSE(panel.follow());
            continue;
        }
        ASSERT_TRUE(play);
        EXPECT_EQ(play->map.title, c.map);
        EXPECT_EQ(play->difficulty, c.difficulty);
        EXPECT_TRUE(fs::exists(play->map.folder));
    }
}

}  // namespace
