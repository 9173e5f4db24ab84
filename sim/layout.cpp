/*
 * Turns the screen's widgets into terminal lines and holds the size formulas that go with them.
 * layout_screen first makes one block per text area, search field or button row, wrapping texts
 * with wrap and breaking button rows that are too wide. It then takes rows from the text blocks,
 * picked by donor, until the total fits the height, and last writes the blocks out in widget
 * order. Nothing is kept between calls, so the result depends on the arguments alone.
 */
#include "layout.hpp"

#include <algorithm>

namespace sim {
namespace {

int columns(std::u16string const& text) { return static_cast<int>(wide(text).size()); }

// The lines a text area usually needs: account, download, code and status; page and map; the
// leaderboard's heading and ten rows.
int usual_lines(int slot) { return slot == 0 ? 4 : slot == 1 ? 2 : slot == 2 ? 11 : 1; }

// A run of screen lines that belong together: a text area, the search field or one button row.
// Control blocks keep rows at 0, so text_rows counts text lines alone; text blocks leave controls
// empty.
struct Block {
    bool text = false;
    int slot = -1;
    std::vector<std::wstring> lines;  // a text area's wrapped lines
    int rows = 0;                     // the lines a text area is given
    bool buttons = false;
    std::vector<std::vector<std::size_t>> controls;  // the control lines
};

int text_rows(std::vector<Block> const& blocks) {
    int n = 0;
    for (auto const& block : blocks) n += block.rows;
    return n;
}

// The text block that gives up a line next: the one with the most spare room (rows beyond
// its text), or with `cut`, the one with the most rows.
Block* donor(std::vector<Block>& blocks, bool cut) {
    // Starting at 0 with a strict comparison means a block with nothing to give is never picked,
    // so rows cannot fall below 0, and a tie goes to the earlier block. Null tells the caller that
    // this kind of cut is used up.
    Block* best = nullptr;
    int best_amount = 0;
    for (auto& block : blocks) {
        if (!block.text) continue;
        int amount = cut ? block.rows : block.rows - static_cast<int>(block.lines.size());
        if (amount > best_amount) {
            best = &block;
            best_amount = amount;
        }
    }
    return best;
}

}  // namespace

// With width 10, "hello big world" gives "hello big" (5 + 1 + 3 = 9 columns) and "world", since 9
// + 1 + 5 is over; the spaces at the break are dropped. Width 0 gives no lines, which also keeps
// the cutting loop below from running forever.
std::vector<std::wstring> wrap(std::wstring_view text, std::size_t width) {
    std::vector<std::wstring> out;
    if (width == 0) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(L'\n', start);
        std::wstring_view para = text.substr(
            start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        std::wstring line;
        std::size_t i = 0;
        bool any = false;
        while (i < para.size()) {
            // The next word with the spaces before it.
            std::size_t word_start = para.find_first_not_of(L' ', i);
            if (word_start == std::wstring_view::npos) break;
            std::size_t word_end = para.find(L' ', word_start);
            if (word_end == std::wstring_view::npos) word_end = para.size();
            std::wstring_view spaces = para.substr(i, word_start - i);
            std::wstring_view word = para.substr(word_start, word_end - word_start);
            if (line.size() + spaces.size() + word.size() <= width) {
                line += spaces;
                line += word;
            } else {
                if (!line.empty()) out.push_back(std::move(line));
                line.clear();
                // A 25-character word at width 10 leaves as two full pieces, and its last 5
                // characters open the next line so that following words can join them.
                while (word.size() > width) {
                    out.emplace_back(word.substr(0, width));
                    word.remove_prefix(width);
                }
                line = word;
            }
            any = true;
            i = word_end;
        }
        // An empty paragraph keeps its blank line, so "a\n" yields two lines, while one made only
        // of spaces yields none.
        if (any || para.empty() || !line.empty()) out.push_back(std::move(line));
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return out;
}

int screen_columns(int columns) { return std::clamp(columns / 2, 60, 72); }

int screen_lines(int lines) { return lines - 2 - kLogLines; }

int button_width(std::u16string const& label) { return columns(label) + 6; }

int search_min_width(std::u16string const& label) { return columns(label) + 16; }

ScreenLayout layout_screen(std::vector<Widget> const& widgets, int width, int height) {
    ScreenLayout out;
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        auto const& widget = widgets[i];
        Block block;
        if (widget.kind == Widget::Text) {
            block.text = true;
            block.slot = widget.slot;
            // wrap returns one empty line for an empty text; skipping it leaves lines empty, so
            // all of the area's rows count as spare room.
            if (!widget.text.empty())
                block.lines = wrap(wide(widget.text), static_cast<std::size_t>(std::max(1, width)));
            block.rows = std::max(usual_lines(widget.slot), static_cast<int>(block.lines.size()));
        } else if (widget.kind == Widget::Search) {
            block.controls.push_back({i});
            if (search_min_width(widget.text) > width) out.complete = false;
        } else {
            // The buttons of one row, as many on a line as fit.
            block.buttons = true;
            std::vector<std::size_t> line;
            int used = 0;
            for (; i < widgets.size() && widgets[i].kind == Widget::Button &&
                   widgets[i].row == widget.row;
                 ++i) {
                int cell = button_width(widgets[i].text);
                if (cell > width) out.complete = false;
                // The 1 is the gap between buttons. With width 30 and three cells of 12, used goes
                // 12, 25, and the third would need 38, so it starts a new line.
                if (!line.empty() && used + 1 + cell > width) {
                    block.controls.push_back(std::move(line));
                    line.clear();
                    used = 0;
                }
                used += (line.empty() ? 0 : 1) + cell;
                line.push_back(i);
            }
            --i;
            block.controls.push_back(std::move(line));
        }
        blocks.push_back(std::move(block));
    }

    int control_rows = 0;
    for (auto const& block : blocks) control_rows += static_cast<int>(block.controls.size());
    // Spare room of the text areas goes first, then text lines, then (only when the controls
    // alone do not fit) the last controls.
    for (bool cut : {false, true}) {
        // Example: height 20, 6 control lines and text rows 4, 2 and 11 holding 3, 1 and 11 lines
        // make 23. The first pass takes one row from each of the first two areas (21) and then
        // finds no donor; the second takes one from the third, which now shows 10 of its 11 lines.
        while (control_rows + text_rows(blocks) > height) {
            Block* block = donor(blocks, cut);
            if (!block) break;
            --block->rows;
        }
    }
    for (auto& block : blocks) {
        if (block.rows < static_cast<int>(block.lines.size())) out.complete = false;
    }
    // When the controls alone exceed the height, the text rows are down to 0 here, so keep is the
    // whole height and the last controls are lost.
    int keep = std::max(0, height - text_rows(blocks));
    if (control_rows > keep) out.complete = false;

    int spare = height - control_rows - text_rows(blocks);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        auto& block = blocks[k];
        if (block.text) {
            for (int r = 0; r < block.rows; ++r) {
                ScreenLine line;
                line.kind = ScreenLine::Text;
                line.slot = block.slot;
                if (r < static_cast<int>(block.lines.size())) line.text = block.lines[r];
                // The mark replaces the last character of a full line and is appended to a shorter
                // one, so the line stays within the width.
                if (r + 1 == block.rows && block.rows < static_cast<int>(block.lines.size())) {
                    if (static_cast<int>(line.text.size()) >= width && !line.text.empty())
                        line.text.back() = L'…';
                    else
                        line.text += L'…';
                }
                out.lines.push_back(std::move(line));
            }
            continue;
        }
        for (auto& controls : block.controls) {
            if (keep == 0) break;
            --keep;
            ScreenLine line;
            line.kind = ScreenLine::Controls;
            line.widgets = std::move(controls);
            out.lines.push_back(std::move(line));
        }
        if (block.buttons && spare > 0 && k + 1 < blocks.size()) {
            out.lines.push_back({});
            --spare;
        }
    }
    return out;
}

}  // namespace sim
