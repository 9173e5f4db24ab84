// The front end's panel for playing an installed map to its end: which map, which difficulty,
// the score and the switches that decide whether the play counts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game.hpp"
#include "terminal.hpp"

namespace sim {

class PlayPanel {
  public:
    // Starts a new play on the maps installed in `levels`, from the defaults: a cleared solo
    // play without modifiers and a suggested score that the first digit typed replaces. False
    // when no map is installed.
    bool start(std::filesystem::path const& levels);
    // Reads the installed maps again, so that the list follows installs and removals made while
    // the panel is open: the selected map stays selected (with its difficulty) while it is
    // installed; when it is gone, the map now at its place is, from the first difficulty.
    // False when no map is installed any more.
    bool follow();
    // Handles a key (see key_code) on the maps installed now; the play to end when the key
    // ends the level.
    std::optional<Play> key(wint_t code);
    void draw(int y, int x, int h, int width) const;

  private:
    std::vector<std::string> difficulties() const;
    void type_digit(char digit);
    void erase_digit();

    static constexpr char const* kSuggestedScore = "123456";
    std::filesystem::path levels_;
    std::vector<InstalledMap> maps_;
    int map_ = 0, difficulty_ = 0;
    std::string score_ = kSuggestedScore;
    bool score_typed_ = false;
    bool practice_ = false, party_ = false, failed_ = false, modifier_ = false;
};

}  // namespace sim
