// Drawing on the terminal (ncurses) and reading its keys: what every part of the front end
// shares.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <string>
#include <utility>
#include <vector>

namespace sim {

// A key as the front end reads it: a function key (KEY_...) offset by kFunctionKey, so that it
// cannot be taken for a character, and a character as it is.
constexpr wint_t kFunctionKey = 0x110000;
inline wint_t key_code(bool function_key, wint_t key) {
    return function_key ? kFunctionKey + key : key;
}
inline bool is_enter(wint_t code) {
    return code == kFunctionKey + KEY_ENTER || code == L'\n' || code == L'\r';
}
inline bool is_backspace(wint_t code) {
    return code == kFunctionKey + KEY_BACKSPACE || code == 127 || code == 8;
}

// A UTF-8 text as the terminal's wide characters.
std::wstring widen(std::string const& text);

// Writes `text` at line y, column x, cut to `width` columns and to the terminal's edge (every
// character counts as one column; a cut text ends in "…").
void put(int y, int x, std::wstring const& text, int width, attr_t attr = A_NORMAL);

// A frame of h lines and `width` columns with `title` in its top edge.
void frame_box(int y, int x, int h, int width, std::wstring const& title);

// Lines of a side panel: wrapped to its width, each with its attribute.
struct PanelLines {
    int width;
    std::vector<std::pair<std::wstring, attr_t>> lines;
    // A text that starts with two spaces keeps them on every line it wraps to.
    void add(std::string const& text, attr_t attr = A_NORMAL);
};

// A framed panel showing as many of `lines` as fit.
void draw_panel(int y, int x, int h, int width, std::wstring const& title,
                std::vector<std::pair<std::wstring, attr_t>> const& lines);

// A framed panel showing the last lines of a log; with `service`, failed and dropped requests
// stand out.
void draw_log(int y, int x, int h, int width, std::wstring const& title,
              std::vector<std::string> const& lines, bool service);

}  // namespace sim
