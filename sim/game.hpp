// The game side of the simulator, and the driver of both the simulator and the native
// end-to-end test: the game process with the mod loaded the way the mod loader loads it, its
// main thread driven frame by frame in real time, the mod's screen read back as widgets and
// used as a player uses it, and levels played to their end so that the game's Finish (and so
// the mod's hook) runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data.hpp"
#include "utf.hpp"

namespace sim {

struct Widget {
    enum Kind { Text, Button, Search } kind = Text;
    int row = -1;          // buttons: their row, counted from 0 in screen order
    int slot = -1;         // text areas: 0, 1, 2 in screen order
    std::u16string text;   // a text area's text, a button's label, the search field's label
    std::u16string value;  // the search field's value
    void* object = nullptr;
};

struct Play {
    InstalledMap map;
    std::string difficulty = "Easy";  // the game's five names
    int score = 0;
    bool practice = false, party = false, failed = false, modifier = false;
    // The level id holds the hash in upper case, as the game names custom levels; false keeps
    // the map's own (lower-case) hash.
    bool upper_case_id = true;
};

class Game {
  public:
    // Creates the JVM with `jvm_options` (unless the process has one), opens the mod library
    // and late-loads it, and runs the first frame. Returns an error text, empty on success.
    std::string start(std::filesystem::path const& mod, std::filesystem::path const& files,
                      std::filesystem::path const& levels,
                      std::vector<std::string> const& jvm_options);

    // Runs one frame of the main thread `dt` seconds after the previous one.
    void frame(double dt);
    // Runs one frame at the real time since the previous tick.
    void tick();
    // Ticks in real time, calling `each_frame` after every frame, until `done` holds or
    // `seconds` have passed; whether `done` holds.
    bool run_until(double seconds, std::function<bool()> const& done,
                   std::function<void()> const& each_frame = {});

    std::string title() const;
    void open_screen();
    void close_screen();
    bool screen_open() const;

    // The screen's widgets in screen order (empty before the first opening).
    std::vector<Widget> widgets() const;
    // The text that text area `slot` shows now.
    std::u16string area_text(int slot) const;
    // Clicks the button with this label; false when there is none.
    bool press(std::u16string_view label);
    // Types into the search field and closes its keyboard; false when there is none.
    bool type(std::u16string const& text);

    // Addresses the mod opened with Application::OpenURL, oldest first.
    std::vector<std::u16string> opened_urls() const;
    // How many rescans the mod asked the song loader for.
    std::size_t rescans() const;
    // How many times the game's own Finish ran.
    std::size_t finishes() const;

    // Plays `play` to its end: builds the game's level-end objects and lets the game call
    // Finish. Returns a one-line description of the play.
    std::string play(Play const& play);

  private:
    // The first widget that is `wanted`, or nothing.
    std::optional<Widget> find(std::function<bool(Widget const&)> const& wanted) const;

    bool started_ = false;
    std::chrono::steady_clock::time_point last_tick_;  // none before the first tick
};

// The game's difficulty names, in the order of their values.
inline constexpr char const* kDifficultyNames[] = {"Easy", "Normal", "Hard", "Expert",
                                                   "ExpertPlus"};
// The game's difficulty value for a name; -1 for an unknown name.
int difficulty_value(std::string_view name);

}  // namespace sim
