// How the terminal lays out the mod's screen: which line shows which text or which controls,
// within a given number of columns and lines. Needs neither the game nor the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "game.hpp"

namespace sim {

// The smallest terminal on which the front end shows everything the mod's screen shows.
constexpr int kMinColumns = 100;
constexpr int kMinLines = 31;
// Lines left below the mod's screen for the request log and the log, at the least; the
// header line is above the screen and the keys line below them.
constexpr int kLogLines = 5;
// The columns the mod's screen takes, frame included, on a terminal `columns` wide; the side
// panel gets the rest.
int screen_columns(int columns);
// The lines the mod's screen may take at the most, frame included, on a terminal `lines` high.
int screen_lines(int lines);

// Splits `text` into lines at line feeds and wraps each at spaces to at most `width` columns
// (a word longer than the width is cut). Every character counts as one column.
std::vector<std::wstring> wrap(std::wstring_view text, std::size_t width);

// One line of the screen as the terminal shows it.
struct ScreenLine {
    enum Kind { Blank, Text, Controls } kind = Blank;
    int slot = -1;                     // Text: the text area
    std::wstring text;                 // Text: the line, within the width
    std::vector<std::size_t> widgets;  // Controls: indices into the widgets, left to right
};

struct ScreenLayout {
    std::vector<ScreenLine> lines;
    bool complete = true;  // every line of every text and every control has a place
};

// Columns a button takes: its label in brackets with room for a focus mark on each side.
int button_width(std::u16string const& label);
// Columns the search field takes at the least (a short value box and the focus marks).
int search_min_width(std::u16string const& label);

// Lays the widgets out in `width` columns and at most `height` lines. Text areas keep room for
// their usual number of lines (4, 2 and 11), so the rows below them stay put as the texts
// change; when the height is short, that spare room goes first, then text lines are cut (the
// last line kept ends in "…"). A row of buttons that is too wide continues on the next line.
// Controls lose their place only when there is no room even for them alone; `complete` is
// false whenever anything was left out. Spare lines become gaps below the button rows.
ScreenLayout layout_screen(std::vector<Widget> const& widgets, int width, int height);

}  // namespace sim
