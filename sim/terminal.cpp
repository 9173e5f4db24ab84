/*
 * Draws text, frames, panels and logs on the standard ncurses screen. draw_panel and draw_log both
 * draw a frame_box and fill it through put, which does the clipping for all text. Nothing here
 * refreshes the screen, so the caller has to do that after drawing.
 */
#include "terminal.hpp"

#include <algorithm>

#include "layout.hpp"

namespace sim {

std::wstring widen(std::string const& text) { return wide(utf16(text)); }

void put(int y, int x, std::wstring const& text, int width, attr_t attr) {
    width = std::min(width, COLS - x);
    if (y < 0 || y >= LINES || width <= 0 || text.empty()) return;
    std::wstring shown = text;
    if (static_cast<int>(shown.size()) > width) {
        // The last kept character gives way to the ellipsis: "abcdef" at width 4 becomes "abc…".
        // At width 1 the single character stays.
        shown.resize(static_cast<std::size_t>(width));
        if (width > 1) shown.back() = L'…';
    }
    attron(attr);
    mvaddnwstr(y, x, shown.c_str(), static_cast<int>(shown.size()));
    attroff(attr);
}

void frame_box(int y, int x, int h, int width, std::wstring const& title) {
    if (h < 2 || width < 2) return;
    mvhline(y, x + 1, ACS_HLINE, width - 2);
    mvhline(y + h - 1, x + 1, ACS_HLINE, width - 2);
    mvvline(y + 1, x, ACS_VLINE, h - 2);
    mvvline(y + 1, x + width - 1, ACS_VLINE, h - 2);
    mvaddch(y, x, ACS_ULCORNER);
    mvaddch(y, x + width - 1, ACS_URCORNER);
    mvaddch(y + h - 1, x, ACS_LLCORNER);
    mvaddch(y + h - 1, x + width - 1, ACS_LRCORNER);
    // Starting at x + 2 with width - 4 columns keeps both corners and a piece of the edge beside
    // each.
    if (!title.empty()) put(y, x + 2, L" " + title + L" ", width - 4, A_BOLD);
}

void PanelLines::add(std::string const& text, attr_t attr) {
    std::wstring all = widen(text);
    // The indent is taken off before wrapping and its two columns are subtracted from the width,
    // so that putting it back on each line does not make the line too wide.
    std::size_t indent = all.starts_with(L"  ") && width > 12 ? 2 : 0;
    for (auto const& line :
         wrap(std::wstring_view(all).substr(indent), static_cast<std::size_t>(width) - indent))
        lines.emplace_back(std::wstring(indent, L' ') + line, attr);
}

void draw_panel(int y, int x, int h, int width, std::wstring const& title,
                std::vector<std::pair<std::wstring, attr_t>> const& lines) {
    frame_box(y, x, h, width, title);
    int row = y + 1;
    for (auto const& [text, attr] : lines)
        if (row < y + h - 1) put(row++, x + 2, text, width - 4, attr);
}

void draw_log(int y, int x, int h, int width, std::wstring const& title,
              std::vector<std::string> const& lines, bool service) {
    frame_box(y, x, h, width, title);
    // With 30 lines and h = 12 there are 10 rows inside the frame, so drawing starts at index 20;
    // a shorter log starts at 0.
    int first = std::max(0, static_cast<int>(lines.size()) - (h - 2));
    for (int i = first, row = y + 1; i < static_cast<int>(lines.size()); ++i, ++row) {
        auto const& line = lines[static_cast<std::size_t>(i)];
        bool stands_out = service && (line.find("-> 5") != std::string::npos ||
                                      line.find("dropped") != std::string::npos ||
                                      line.find("-> 4") != std::string::npos);
        put(row, x + 1, widen(line), width - 2, stands_out ? COLOR_PAIR(2) : A_NORMAL);
    }
}

}  // namespace sim
