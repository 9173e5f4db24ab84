// The game side of the simulator: the game process with the mod loaded the way the mod loader
// loads it, its main thread driven frame by frame, the mod's screen read back as widgets, and
// levels played to their end so that the game's Finish (and so the mod's hook) runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "text.hpp"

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
};

class Game {
  public:
    // Creates the JVM with `jvm_options`, opens the mod library and late-loads it, and runs
    // the first frame (the mod's start-up load). Returns an error text, empty on success.
    std::string start(std::filesystem::path const& mod, std::filesystem::path const& files,
                      std::filesystem::path const& levels,
                      std::vector<std::string> const& jvm_options);

    // Runs one frame of the main thread `dt` seconds after the previous one.
    void frame(double dt);

    std::string title() const;
    std::string hover_hint() const;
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
    bool started_ = false;
};

// The game's difficulty value for a name; -1 for an unknown name.
int difficulty_value(std::string_view name);

}  // namespace sim
