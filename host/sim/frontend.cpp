// The interactive terminal front end (ncurses): the mod's screen as the player sees it, a
// panel to play a level to its end, where the data lives, the local service's request log
// and the captured log lines.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <deque>

#include "script.hpp"

namespace sim {
namespace {

volatile std::sig_atomic_t quit_requested = 0;
void on_signal(int) { quit_requested = 1; }

constexpr char const* kModes[] = {"off", "slow", "500", "401", "drop"};

std::wstring w(std::string const& text) { return wide(utf16(text)); }

// Cuts a text to `width` columns (every character counts as one).
std::wstring fit(std::wstring text, int width) {
    if (width <= 0) return {};
    if (static_cast<int>(text.size()) > width) {
        text.resize(static_cast<std::size_t>(width));
        if (width > 1) text.back() = L'…';
    }
    return text;
}

void put(int y, int x, std::wstring const& text, int width, attr_t attr = A_NORMAL) {
    if (y < 0 || y >= LINES || width <= 0) return;
    std::wstring shown = fit(text, std::min(width, COLS - x));
    if (shown.empty()) return;
    attron(attr);
    mvaddnwstr(y, x, shown.c_str(), static_cast<int>(shown.size()));
    attroff(attr);
}

void frame_box(int y, int x, int h, int wdt, std::wstring const& title) {
    if (h < 2 || wdt < 2) return;
    mvhline(y, x + 1, ACS_HLINE, wdt - 2);
    mvhline(y + h - 1, x + 1, ACS_HLINE, wdt - 2);
    mvvline(y + 1, x, ACS_VLINE, h - 2);
    mvvline(y + 1, x + wdt - 1, ACS_VLINE, h - 2);
    mvaddch(y, x, ACS_ULCORNER);
    mvaddch(y, x + wdt - 1, ACS_URCORNER);
    mvaddch(y + h - 1, x, ACS_LLCORNER);
    mvaddch(y + h - 1, x + wdt - 1, ACS_LRCORNER);
    if (!title.empty()) put(y, x + 2, L" " + title + L" ", wdt - 4, A_BOLD);
}

// Opens an address in this machine's browser, if it has one, without waiting for it.
bool open_in_browser(std::string const& address) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    if (access("/usr/bin/xdg-open", X_OK) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            setsid();
            freopen("/dev/null", "r", stdin);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl("/usr/bin/xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
    return child > 0;
}

class Frontend {
  public:
    explicit Frontend(App& app) : app_(app) {}

    int run() {
        app_.game().open_screen();
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::signal(SIGHUP, on_signal);
        initscr();
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(15);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(1, COLOR_CYAN, -1);
            init_pair(2, COLOR_YELLOW, -1);
            init_pair(3, COLOR_GREEN, -1);
        }
        seen_urls_ = app_.game().opened_urls().size();
        seen_rescans_ = app_.game().rescans();
        say("Ready. Tab moves, Enter presses, / searches, p plays a level, ? shows every key.");
        while (!quit_requested && !quit_) {
            wint_t key;
            int got = get_wch(&key);
            while (got != ERR) {
                handle(got == KEY_CODE_YES, key);
                got = get_wch(&key);
            }
            app_.tick();
            watch();
            draw();
        }
        endwin();
        return 0;
    }

  private:
    // ---- Input --------------------------------------------------------------------------------

    void handle(bool function_key, wint_t key) {
        if (!function_key && key == 27) {  // Escape
            editing_ = false;
            playing_ = false;
            help_ = false;
            return;
        }
        if (editing_) return edit(function_key, key);
        if (playing_) return play_key(function_key, key);
        help_ = false;
        auto focusable = focus_list();
        int n = static_cast<int>(focusable.size());
        if (function_key) {
            switch (key) {
                case KEY_DOWN:
                case KEY_RIGHT:
                    if (n) focus_ = (focus_ + 1) % n;
                    return;
                case KEY_UP:
                case KEY_LEFT:
                case KEY_BTAB:
                    if (n) focus_ = (focus_ + n - 1) % n;
                    return;
                case KEY_ENTER:
                    activate(focusable);
                    return;
                case KEY_F(10):
                    quit_ = true;
                    return;
                case KEY_RESIZE:
                    return;
            }
            return;
        }
        switch (key) {
            case L'\t':
                if (n) focus_ = (focus_ + 1) % n;
                break;
            case L'\n':
            case L'\r':
            case L' ':
                activate(focusable);
                break;
            case L'/':
                start_edit();
                break;
            case L'p':
            case L'P':
                start_play();
                break;
            case L'f':
            case L'F':
                next_failure();
                break;
            case L'c':
            case L'C':
                confirm();
                break;
            case L'o':
            case L'O':
                reopen();
                break;
            case L'q':
            case L'Q':
                quit_ = true;
                break;
            case L'?':
                help_ = true;
                break;
        }
    }

    std::vector<Widget> focus_list() {
        std::vector<Widget> out;
        for (auto& widget : app_.game().widgets())
            if (widget.kind != Widget::Text) out.push_back(widget);
        if (focus_ >= static_cast<int>(out.size())) focus_ = 0;
        return out;
    }

    void activate(std::vector<Widget> const& focusable) {
        if (focusable.empty()) return;
        auto const& widget = focusable[static_cast<std::size_t>(focus_)];
        if (widget.kind == Widget::Search) return start_edit();
        app_.game().press(widget.text);
        say("Pressed \"" + utf8(widget.text) + "\".");
    }

    void start_edit() {
        editing_ = true;
        for (auto& widget : app_.game().widgets())
            if (widget.kind == Widget::Search) edit_ = wide(widget.value);
        auto focusable = focus_list();
        for (std::size_t i = 0; i < focusable.size(); ++i)
            if (focusable[i].kind == Widget::Search) focus_ = static_cast<int>(i);
    }

    void edit(bool function_key, wint_t key) {
        if (function_key) {
            if (key == KEY_BACKSPACE && !edit_.empty()) edit_.pop_back();
            if (key == KEY_ENTER) commit_edit();
            return;
        }
        if (key == L'\n' || key == L'\r') return commit_edit();
        if (key == 127 || key == 8) {
            if (!edit_.empty()) edit_.pop_back();
            return;
        }
        if (key >= 32 && edit_.size() < 200) edit_ += static_cast<wchar_t>(key);
    }

    void commit_edit() {
        editing_ = false;
        app_.game().type(from_wide(edit_));
        say("Searched for \"" + utf8(from_wide(edit_)) + "\".");
    }

    void next_failure() {
        if (!app_.config().local_service)
            return say("No local service: the service is " + app_.config().origin + ".");
        std::string current = app_.failure();
        std::size_t i = 0;
        while (i < 5 && current != kModes[i]) ++i;
        std::string next = kModes[(i + 1) % 5];
        auto problem = app_.set_failure(next);
        say(problem.empty() ? "The local service's failure mode is now " + next + "." : problem);
    }

    void confirm() {
        std::string code;
        auto problem = app_.confirm(player_name(), &code);
        say(problem.empty() ? "Confirmed code " + code + " on the connect page as " +
                                  player_name() + "; the mod picks it up at its next poll."
                            : problem + ".");
    }

    static std::string player_name() {
        char const* user = std::getenv("USER");
        return user && *user && std::string(user) != "root" ? user : "Player";
    }

    void reopen() {
        if (app_.game().screen_open()) {
            app_.game().close_screen();
            say("Screen closed (press o to open it again).");
        } else {
            app_.game().open_screen();
            say("Screen opened.");
        }
    }

    // ---- Playing a level ------------------------------------------------------------------------

    void start_play() {
        maps_ = installed_maps(app_.levels());
        if (maps_.empty())
            return say("No map installed yet: select one and press \"Установить карту\".");
        playing_ = true;
        map_ = std::min(map_, static_cast<int>(maps_.size()) - 1);
        difficulty_ = 0;
    }

    std::vector<std::string> difficulties() const {
        if (maps_.empty() || maps_[map_].difficulties.empty())
            return {"Easy", "Normal", "Hard", "Expert", "ExpertPlus"};
        return maps_[map_].difficulties;
    }

    void play_key(bool function_key, wint_t key) {
        int maps = static_cast<int>(maps_.size());
        int diffs = static_cast<int>(difficulties().size());
        if (function_key) {
            switch (key) {
                case KEY_UP:
                    map_ = (map_ + maps - 1) % maps;
                    difficulty_ = 0;
                    break;
                case KEY_DOWN:
                    map_ = (map_ + 1) % maps;
                    difficulty_ = 0;
                    break;
                case KEY_LEFT:
                    difficulty_ = (difficulty_ + diffs - 1) % diffs;
                    break;
                case KEY_RIGHT:
                    difficulty_ = (difficulty_ + 1) % diffs;
                    break;
                case KEY_BACKSPACE:
                    if (!score_.empty()) score_.pop_back();
                    break;
                case KEY_ENTER:
                    finish_level();
                    break;
            }
            return;
        }
        switch (key) {
            case L'\n':
            case L'\r':
                finish_level();
                break;
            case 127:
            case 8:
                if (!score_.empty()) score_.pop_back();
                break;
            case L'r':
            case L'R':
                practice_ = !practice_;
                break;
            case L'y':
            case L'Y':
                party_ = !party_;
                break;
            case L'f':
            case L'F':
                failed_ = !failed_;
                break;
            case L'm':
            case L'M':
                modifier_ = !modifier_;
                break;
            default:
                if (key >= L'0' && key <= L'9' && score_.size() < 9)
                    score_ += static_cast<char>(key);
        }
    }

    void finish_level() {
        Play p;
        p.map = maps_[map_];
        p.difficulty = difficulties()[static_cast<std::size_t>(difficulty_)];
        p.score = score_.empty() ? 0 : std::atoi(score_.c_str());
        p.practice = practice_;
        p.party = party_;
        p.failed = failed_;
        p.modifier = modifier_;
        last_play_ = app_.game().play(p);
        playing_ = false;
        say("Level ended: " + last_play_ + ". The mod's hook decided; the game's own Finish ran.");
    }

    // ---- What changed in the game ---------------------------------------------------------------

    void watch() {
        auto urls = app_.game().opened_urls();
        if (urls.size() > seen_urls_) {
            seen_urls_ = urls.size();
            opened_ = utf8(urls.back());
            std::string local = app_.browser_address(opened_);
            bool launched = open_in_browser(local);
            say("Application::OpenURL(" + opened_ + ")" +
                (launched ? "; opened " + local + " in the browser" : ""));
        }
        if (app_.game().rescans() > seen_rescans_) {
            seen_rescans_ = app_.game().rescans();
            say("The mod asked the song loader to rescan: " +
                std::to_string(installed_maps(app_.levels()).size()) + " map(s) installed.");
        }
        if (ready_at_ < 0 && !app_.game().area_text(1).empty()) ready_at_ = app_.elapsed();
    }

    void say(std::string const& text) {
        messages_.push_back(text);
        while (messages_.size() > 4) messages_.pop_front();
    }

    // ---- Drawing
    // ----------------------------------------------------------------------------------

    void draw() {
        erase();
        if (COLS < 80 || LINES < 24) {
            put(0, 0, L"The terminal is too small: 80×24 at least, please.", COLS);
            refresh();
            return;
        }
        int left = std::min(70, COLS / 2);
        int right = COLS - left;
        int top = 1;
        int screen_h = std::min(LINES - 9, 26);
        draw_header();
        draw_screen(top, 0, screen_h, left);
        if (help_)
            draw_help(top, left, screen_h, right);
        else if (playing_)
            draw_play(top, left, screen_h, right);
        else
            draw_info(top, left, screen_h, right);
        int bottom = top + screen_h;
        int log_h = LINES - 1 - bottom;
        int split = COLS * 3 / 5;
        draw_lines(bottom, 0, log_h, split, L"Service requests", app_.service().lines(), true);
        std::vector<std::string> log;
        for (auto& l : app_.log().lines())
            if (!l.starts_with("standin: log: "))
                log.push_back(std::move(l));  // the logger's own line shows
        draw_lines(bottom, split, log_h, COLS - split,
                   L"Log: Android log, logger, platform (sim.log)", log, false);
        std::wstring keys = editing_ ? L" Type the search · Enter sends it · Esc cancels"
                            : playing_
                                ? L" ↑↓ map · ←→ difficulty · digits score · r practice · y party "
                                  L"· f failed · m modifier · Enter finish · Esc back"
                                : L" Tab/arrows move · Enter press · / search · p play · f failure "
                                  L"mode · c confirm code · o close/open · ? keys · q quit";
        put(LINES - 1, 0, keys, COLS, A_REVERSE);
        refresh();
    }

    void draw_header() {
        std::string service =
            app_.config().local_service
                ? app_.config().origin + " (local, " + app_.config().address +
                      (app_.service().running() ? ", failures " + app_.failure() + ")"
                                                : ", STOPPED: see its log below)")
                : app_.config().origin;
        std::string ready = ready_at_ >= 0 ? " · first screen " + fixed(ready_at_) + " s" : "";
        put(0, 0, w(" Main menu › " + app_.game().title() + " · " + service + ready), COLS, A_BOLD);
    }

    void draw_screen(int y, int x, int h, int wdt) {
        frame_box(y, x, h, wdt,
                  w(app_.game().title()) + (app_.game().screen_open() ? L"" : L" (closed)"));
        int row_y = y + 1;
        int inner = wdt - 4;
        int limit = y + h - 1;
        auto focusable = focus_list();
        std::size_t focus_index = 0;
        auto widgets = app_.game().widgets();
        for (std::size_t i = 0; i < widgets.size() && row_y < limit; ++i) {
            auto const& widget = widgets[i];
            if (widget.kind == Widget::Text) {
                auto lines = wrap(wide(widget.text), static_cast<std::size_t>(inner));
                int reserve = widget.slot == 2 ? 11 : widget.slot == 1 ? 2 : 3;
                for (int k = 0; k < reserve && row_y < limit; ++k, ++row_y) {
                    if (k >= static_cast<int>(lines.size())) continue;
                    auto const& l = lines[static_cast<std::size_t>(k)];
                    int pad = (inner - static_cast<int>(l.size())) / 2;
                    put(row_y, x + 2 + std::max(0, pad), l, inner,
                        widget.slot == 1 ? COLOR_PAIR(1) | A_BOLD : A_NORMAL);
                }
            } else if (widget.kind == Widget::Search) {
                bool focused = focusable.size() > focus_index &&
                               focusable[focus_index].object == widget.object;
                ++focus_index;
                std::wstring value = editing_ ? edit_ + L"▏" : wide(widget.value);
                if (value.size() < 30) value.append(30 - value.size(), L' ');
                std::wstring text = wide(widget.text) + L": [" + value + L"]";
                put(row_y, x + 4, text, inner, focused ? A_REVERSE : A_NORMAL);
                ++row_y;
            } else {
                // A row of buttons: every button of this row, centred.
                std::vector<Widget> row;
                while (i < widgets.size() && widgets[i].kind == Widget::Button &&
                       widgets[i].row == widget.row)
                    row.push_back(widgets[i++]);
                --i;
                int total = 0;
                for (auto const& b : row) total += static_cast<int>(wide(b.text).size()) + 6;
                int bx = x + 2 + std::max(0, (inner - total) / 2);
                for (auto const& b : row) {
                    bool focused =
                        focusable.size() > focus_index && focusable[focus_index].object == b.object;
                    ++focus_index;
                    std::wstring label = L"[ " + wide(b.text) + L" ]";
                    put(row_y, bx, label, x + wdt - 1 - bx, focused ? A_REVERSE | A_BOLD : A_BOLD);
                    bx += static_cast<int>(label.size()) + 2;
                }
                row_y += 2;
            }
        }
    }

    void draw_info(int y, int x, int h, int wdt) {
        frame_box(y, x, h, wdt, L"This machine");
        int row = y + 1, inner = wdt - 4;
        auto line = [&](std::string const& text, attr_t attr = A_NORMAL) {
            for (auto const& l : wrap(w(text), static_cast<std::size_t>(inner))) {
                if (row >= y + h - 1) return;
                put(row++, x + 2, l, inner, attr);
            }
        };
        line("Files folder (the mod's):", A_BOLD);
        line("  " + std::filesystem::absolute(app_.files()).string());
        line("Custom levels folder:", A_BOLD);
        line("  " + std::filesystem::absolute(app_.levels()).string());
        auto maps = installed_maps(app_.levels());
        line("Installed maps: " + std::to_string(maps.size()) +
             " · rescans asked: " + std::to_string(app_.game().rescans()));
        for (std::size_t i = 0; i < maps.size() && i < 3; ++i)
            line("  " + maps[i].title + " — " + maps[i].artist);
        if (maps.size() > 3) line("  …");
        if (app_.config().local_service) {
            line("Connect page in a browser here:", A_BOLD);
            line("  " + app_.local_connect_page() + "  (or press c)");
        }
        line("Browser button opened:", A_BOLD);
        line("  " + (opened_.empty() ? std::string("nothing yet") : opened_));
        if (!opened_.empty() && app_.browser_address(opened_) != opened_)
            line("  → " + app_.browser_address(opened_));
        if (!last_play_.empty()) {
            line("Last level:", A_BOLD);
            line("  " + last_play_);
        }
        ++row;
        for (std::size_t i = 0; i < messages_.size(); ++i)
            line(messages_[i], i + 1 == messages_.size() ? COLOR_PAIR(2) | A_BOLD : A_NORMAL);
    }

    void draw_play(int y, int x, int h, int wdt) {
        frame_box(y, x, h, wdt, L"Play a level");
        int row = y + 1, inner = wdt - 4;
        put(row++, x + 2, L"Map (↑↓):", inner, A_BOLD);
        for (int i = 0; i < static_cast<int>(maps_.size()) && row < y + h - 9; ++i) {
            auto const& m = maps_[static_cast<std::size_t>(i)];
            put(row++, x + 2, w((i == map_ ? "› " : "  ") + m.title + " — " + m.artist), inner,
                i == map_ ? A_REVERSE : A_NORMAL);
        }
        ++row;
        std::wstring diffs = L"Difficulty (←→): ";
        auto names = difficulties();
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            diffs += (i == difficulty_ ? L"[" + w(names[i]) + L"] " : L" " + w(names[i]) + L"  ");
        put(row++, x + 2, diffs, inner);
        put(row++, x + 2, w("Score (digits): " + score_), inner);
        auto flag = [](bool on) { return on ? std::string("[x] ") : std::string("[ ] "); };
        put(row++, x + 2, w(flag(practice_) + "r practice   " + flag(party_) + "y party mode"),
            inner);
        put(row++, x + 2,
            w(flag(failed_) + "f failed     " + flag(modifier_) + "m a modifier on (faster notes)"),
            inner);
        ++row;
        put(row++, x + 2,
            L"Enter ends the level: the game calls Finish and the mod's hook decides.", inner,
            COLOR_PAIR(3));
    }

    void draw_help(int y, int x, int h, int wdt) {
        frame_box(y, x, h, wdt, L"Keys");
        static char const* const lines[] = {
            "Tab, arrows  move between the widgets",
            "Enter, Space press; on the search: type",
            "/            type a search (Enter, Esc)",
            "p            play an installed map",
            "f            next failure mode of the",
            "             local service (off, slow,",
            "             500, 401, drop)",
            "c            confirm the code shown on",
            "             the connect page",
            "o            close / reopen the screen",
            "q, F10, ^C   quit (stops the service)",
        };
        int row = y + 1;
        for (auto const* l : lines)
            if (row < y + h - 1) put(row++, x + 2, w(l), wdt - 4);
    }

    void draw_lines(int y, int x, int h, int wdt, std::wstring const& title,
                    std::vector<std::string> const& lines, bool service) {
        frame_box(y, x, h, wdt, title);
        int rows = h - 2;
        int first = std::max(0, static_cast<int>(lines.size()) - rows);
        for (int i = first, row = y + 1; i < static_cast<int>(lines.size()); ++i, ++row) {
            auto const& l = lines[static_cast<std::size_t>(i)];
            attr_t attr = A_NORMAL;
            if (service &&
                (l.find("-> 5") != std::string::npos || l.find("dropped") != std::string::npos ||
                 l.find("-> 4") != std::string::npos))
                attr = COLOR_PAIR(2);
            put(row, x + 1, w(l), wdt - 2, attr);
        }
    }

    static std::string fixed(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds);
        return text;
    }

    App& app_;
    bool quit_ = false, editing_ = false, playing_ = false, help_ = false;
    int focus_ = 0;
    std::wstring edit_;
    std::deque<std::string> messages_;
    std::string opened_, last_play_;
    std::size_t seen_urls_ = 0, seen_rescans_ = 0;
    double ready_at_ = -1;
    std::vector<InstalledMap> maps_;
    int map_ = 0, difficulty_ = 0;
    std::string score_ = "123456";
    bool practice_ = false, party_ = false, failed_ = false, modifier_ = false;
};

}  // namespace

int run_frontend(App& app) { return Frontend(app).run(); }

}  // namespace sim
