// The terminal's layout of the mod's screen: at the smallest accepted terminal everything the
// screen shows has a line; on less room controls keep theirs before any text does, and a
// control without a line is not in the layout (so it cannot take the focus).
#include "layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sim::ScreenLine;
using sim::Widget;

// The screen as the mod builds it, with the longest texts it usually shows: a download under
// way with maps waiting while a linking is under way with a notice, a map, a leaderboard of ten
// rows.
std::vector<Widget> screen(bool with_texts = true) {
    std::u16string board = u"ExpertPlus · результаты игроков";
    for (int rank = 1; rank <= 10; ++rank)
        board += u"\n" + sim::utf16(std::to_string(rank)) +
                 u".  Northern_Lights_9   ·   1,234,567   ·   100.00%";
    auto text = [&](int slot, std::u16string value) {
        return Widget{Widget::Text, -1, slot, with_texts ? value : u"", {}, nullptr};
    };
    auto button = [](int row, std::u16string label) {
        return Widget{Widget::Button, row, -1, label, {}, nullptr};
    };
    return {
        text(0,
             u"Игрок · Player\n«Neon Tide» · Загрузка карты… 12,4 из 48,0 МБ · ещё 2\n"
             u"F4DD-LY33   ·   quilora.test/connect/\n"
             u"Откройте ссылку на Quest или введите код на телефоне."),
        button(0, u"Связать аккаунт"),
        button(0, u"Открыть в браузере"),
        {Widget::Search, -1, -1, u"Поиск карт", u"северное", nullptr},
        text(1, u"1 / 36   ·   ExpertPlus   ·   установлена\nСеверное сияние 2 — Сергей Ланской"),
        button(1, u"Назад"),
        button(1, u"Сложность"),
        button(1, u"Далее"),
        button(2, u"Установить карту"),
        button(2, u"Удалить карту"),
        button(2, u"Рейтинг"),
        text(2, board),
        button(3, u"Обновить"),
        button(3, u"Выйти"),
    };
}
constexpr std::size_t kSummary = 0, kSelected = 4, kStandings = 11;

std::vector<std::size_t> controls(sim::ScreenLayout const& layout) {
    std::vector<std::size_t> out;
    for (auto const& line : layout.lines)
        for (auto index : line.widgets) out.push_back(index);
    return out;
}

std::vector<std::size_t> all_controls() { return {1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13}; }

std::wstring text_of(sim::ScreenLayout const& layout, int slot) {
    std::wstring out;
    for (auto const& line : layout.lines)
        if (line.kind == ScreenLine::Text && line.slot == slot && !line.text.empty())
            out += (out.empty() ? L"" : L"\n") + line.text;
    return out;
}

int line_of(sim::ScreenLayout const& layout, std::size_t widget) {
    for (std::size_t i = 0; i < layout.lines.size(); ++i)
        for (auto index : layout.lines[i].widgets)
            if (index == widget) return static_cast<int>(i);
    return -1;
}

// The screen panel of the smallest terminal, less the frame.
int const kWidth = sim::screen_columns(sim::kMinColumns) - 4;
int const kHeight = sim::screen_lines(sim::kMinLines) - 2;

TEST(ScreenLayout, EverythingFitsAtTheSmallestTerminal) {
    auto widgets = screen();
    auto layout = sim::layout_screen(widgets, kWidth, kHeight);
    EXPECT_TRUE(layout.complete);
    EXPECT_LE(layout.lines.size(), static_cast<std::size_t>(kHeight));
    EXPECT_EQ(controls(layout), all_controls());
    for (std::size_t widget : {kSummary, kSelected, kStandings})
        EXPECT_EQ(text_of(layout, widgets[widget].slot), sim::wide(widgets[widget].text))
            << "widget " << widget;
    // Each button row on one line; the widths include the focus marks.
    EXPECT_EQ(line_of(layout, 1), line_of(layout, 2));
    EXPECT_EQ(line_of(layout, 5), line_of(layout, 7));
    EXPECT_EQ(line_of(layout, 8), line_of(layout, 10));
}

TEST(ScreenLayout, RowsStayPutWhateverTheTextsShow) {
    for (int height : {kHeight, kHeight + 3, 40}) {
        SCOPED_TRACE(height);
        auto full = sim::layout_screen(screen(true), kWidth, height);
        auto empty = sim::layout_screen(screen(false), kWidth, height);
        for (std::size_t widget : all_controls())
            EXPECT_EQ(line_of(full, widget), line_of(empty, widget)) << "widget " << widget;
    }
    // With room to spare, gaps follow the first three button rows.
    auto roomy = sim::layout_screen(screen(), kWidth, 40);
    EXPECT_EQ(roomy.lines.size(), 25u);
    EXPECT_EQ(roomy.lines[static_cast<std::size_t>(line_of(roomy, 2)) + 1].kind, ScreenLine::Blank);
}

TEST(ScreenLayout, ControlsKeepTheirLinesBeforeTexts) {
    struct Case {
        int width, height;
        std::size_t controls;  // how many keep a line
    } cases[] = {
        {kWidth, 15, 11},                // short: the texts give way
        {kWidth, 5, 11},                 // only the controls (five lines of them)
        {kWidth, 4, 9},                  // not even those: the last row has no line
        {kWidth, 0, 0},   {30, 21, 11},  // narrow: rows continue on the next line
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto layout = sim::layout_screen(screen(), c.width, c.height);
        EXPECT_FALSE(layout.complete);
        EXPECT_LE(layout.lines.size(), static_cast<std::size_t>(c.height));
        auto shown = controls(layout);
        auto expected = all_controls();
        expected.resize(c.controls);
        EXPECT_EQ(shown, expected);
        // A cut text says so: its last line kept ends in "…".
        bool any_text = false, ellipsis = false;
        for (auto const& line : layout.lines) {
            if (line.kind != ScreenLine::Text || line.text.empty()) continue;
            EXPECT_LE(line.text.size(), static_cast<std::size_t>(c.width));
            any_text = true;
            if (line.text.back() == L'…') ellipsis = true;
        }
        EXPECT_EQ(ellipsis, any_text);
    }
    // Narrow: "Связать аккаунт" and "Открыть в браузере" on lines of their own.
    auto narrow = sim::layout_screen(screen(), 30, 40);
    EXPECT_EQ(line_of(narrow, 2), line_of(narrow, 1) + 1);
}

}  // namespace
