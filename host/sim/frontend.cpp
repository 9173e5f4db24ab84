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

#include "layout.hpp"
#include "script.hpp"

namespace sim {
namespace {

// The handler does nothing but set this flag, because curses functions must not be called from a
// signal handler. The loop in run() polls it and then leaves by the normal path, which restores
// the terminal.
volatile std::sig_atomic_t quit_requested = 0;
void on_signal(int) { quit_requested = 1; }

// next_failure steps through these in this order. It repeats their count as the literal 5, so
// adding or removing a mode means changing both places.
constexpr char const* kModes[] = {"off", "slow", "500", "401", "drop"};
// Lines left below the mod's screen for the request log and the log, at the least.
constexpr int kLogLines = 5;

std::wstring w(std::string const& text) { return wide(utf16(text)); }

// Cuts a text to `width` columns (every character counts as one).
std::wstring fit(std::wstring text, int width) {
    if (width <= 0) return {};
    if (static_cast<int>(text.size()) > width) {
        text.resize(static_cast<std::size_t>(width));
        // The ellipsis takes the last column: "abcdef" cut to 4 becomes "abc…". A width of 1 keeps
        // the first character instead, since an ellipsis alone would say nothing.
        if (width > 1) text.back() = L'…';
    }
    return text;
}

// Clips to the given width and to the right edge of the terminal: at column 70 of 80, a width of
// 20 shrinks to 10. Rows off the screen are dropped silently, so callers can draw without checking
// the height.
void put(int y, int x, std::wstring const& text, int width, attr_t attr = A_NORMAL) {
    if (y < 0 || y >= LINES || width <= 0) return;
    std::wstring shown = fit(text, std::min(width, COLS - x));
    if (shown.empty()) return;
    attron(attr);
    mvaddnwstr(y, x, shown.c_str(), static_cast<int>(shown.size()));
    attroff(attr);
}

// A box needs two rows and two columns, or the line lengths h - 2 and wdt - 2 would go negative.
// The title gets wdt - 4 columns including its two spaces, so it can't overwrite the corners.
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
    // Without a graphical session a browser can't show up, so the caller merely reports the
    // address.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    if (access("/usr/bin/xdg-open", X_OK) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        // The second fork lets the middle process exit at once, so the waitpid below returns
        // immediately. The browser process is then adopted by the system and leaves no zombie for
        // this program to collect.
        if (fork() == 0) {
            // A session of its own detaches the browser from this terminal, so Ctrl-C here doesn't
            // reach it. Its streams go to /dev/null because any output would write over the curses
            // screen.
            setsid();
            freopen("/dev/null", "r", stdin);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl("/usr/bin/xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
            // Reached when execl fails. _exit skips the exit handlers and stream buffers copied
            // from the parent, which would otherwise run or be flushed a second time.
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
    // True means that the fork worked; whether the browser really started isn't known here.
    return child > 0;
}

// Runs a single-threaded loop: drain the keys, tick the app, note what changed, redraw. The flags
// editing_, playing_ and help_ select the mode, which decides both who gets the keys and what the
// right-hand panel shows. Input and drawing are coupled through drawn_: each frame records the
// controls it drew, and the next keys move the focus among exactly those.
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
        // get_wch waits at most 15 ms and then returns ERR, so the app keeps ticking while no key
        // is pressed. This wait also paces the loop, to at most about 66 idle frames a second, so
        // it doesn't spin.
        timeout(15);
        if (has_colors()) {
            start_color();
            // This allows -1 as a background colour in the pairs below, meaning the terminal's own
            // background.
            use_default_colors();
            init_pair(1, COLOR_CYAN, -1);
            init_pair(2, COLOR_YELLOW, -1);
            init_pair(3, COLOR_GREEN, -1);
        }
        // The present counts are the baseline for watch(), so addresses opened and rescans made
        // before the loop starts aren't announced as new.
        seen_urls_ = app_.game().opened_urls().size();
        seen_rescans_ = app_.game().rescans();
        say("Ready. Tab moves, Enter presses, / searches, p plays a level, ? shows every key.");
        while (!quit_requested && !quit_) {
            wint_t key;
            int got = get_wch(&key);
            // All waiting keys are handled before the next frame, so pasted text or a held key
            // doesn't cost a full redraw per character.
            while (got != ERR) {
                handle(got == KEY_CODE_YES, key);
                got = get_wch(&key);
            }
            // The order matters: watch() compares the state that the tick has just left, and
            // draw() then shows any message from it in the same frame.
            app_.tick();
            watch();
            draw();
        }
        // Gives the terminal back its normal modes. A signal ends up here too, because its handler
        // only sets the flag.
        endwin();
        return 0;
    }

  private:
    // ---- Input --------------------------------------------------------------------------------

    void handle(bool function_key, wint_t key) {
        // Tested before the modes, so Escape leaves each of them. With keypad() on, curses turns
        // arrow and function keys into key codes, so a plain 27 is the Escape key itself. Text
        // typed so far isn't sent.
        if (!function_key && key == 27) {  // Escape
            editing_ = false;
            playing_ = false;
            help_ = false;
            return;
        }
        // The modes must see the key before the shortcuts do: while editing, "q" is a letter of
        // the search and not a request to quit.
        if (editing_) return edit(function_key, key);
        if (playing_) return play_key(function_key, key);
        // The next key of any kind closes the help panel; for "?" the switch below sets the flag
        // again, so the panel stays.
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
                    // Adding n - 1 steps back without a negative remainder: with 4 controls, focus
                    // 0 goes to (0 + 3) % 4 = 3. The test for n avoids dividing by zero when no
                    // control is drawn.
                    if (n) focus_ = (focus_ + n - 1) % n;
                    return;
                case KEY_ENTER:
                    activate(focusable);
                    return;
                case KEY_F(10):
                    quit_ = true;
                    return;
                // Nothing to do, since draw() reads LINES and COLS afresh on each frame.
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

    // The controls the last frame drew, in screen order: only what is on the screen can have
    // the focus.
    std::vector<Widget> focus_list() {
        // The last frame may hold fewer controls than the one in which the focus was set. With an
        // empty list the focus is 0 as well, so callers still have to test for emptiness.
        if (focus_ >= static_cast<int>(drawn_.size())) focus_ = 0;
        return drawn_;
    }

    void activate(std::vector<Widget> const& focusable) {
        if (focusable.empty()) return;
        auto const& widget = focusable[static_cast<std::size_t>(focus_)];
        if (widget.kind == Widget::Search) return start_edit();
        app_.game().press(widget.text);
        say("Pressed \"" + utf8(widget.text) + "\".");
    }

    // Starts from the search text now in effect, so pressing Enter straight away repeats the same
    // search. The focus moves to the search field, so it is drawn as the active control even when
    // "/" was pressed from elsewhere.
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
            // Depending on the terminal, Backspace arrives as this key code or as the plain
            // character 127 or 8, so both branches handle it.
            if (key == KEY_BACKSPACE && !edit_.empty()) edit_.pop_back();
            if (key == KEY_ENTER) commit_edit();
            return;
        }
        if (key == L'\n' || key == L'\r') return commit_edit();
        if (key == 127 || key == 8) {
            if (!edit_.empty()) edit_.pop_back();
            return;
        }
        // Characters below 32 are control codes and would break the one-line field. Input past 200
        // characters is ignored.
        if (key >= 32 && edit_.size() < 200) edit_ += static_cast<wchar_t>(key);
    }

    void commit_edit() {
        editing_ = false;
        app_.game().type(from_wide(edit_));
        say("Searched for \"" + utf8(from_wide(edit_)) + "\".");
    }

    void next_failure() {
        // Failure modes belong to the local service; with a remote one there is nothing to switch,
        // so the message names the origin instead.
        if (!app_.config().local_service)
            return say("No local service: the service is " + app_.config().origin + ".");
        std::string current = app_.failure();
        std::size_t i = 0;
        while (i < 5 && current != kModes[i]) ++i;
        // The remainder wraps the cycle: "drop" at index 4 leads to (4 + 1) % 5 = 0, "off".
        std::string next = kModes[(i + 1) % 5];
        // An empty result means success; otherwise it holds the text to show. confirm() follows
        // the same convention.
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
        // The maps are listed anew at the start of each play and then stay fixed until it ends, so
        // map_ keeps pointing at the same map. An empty list must not get past this point, because
        // play_key divides by its size and finish_level indexes into it.
        maps_ = installed_maps(app_.levels());
        if (maps_.empty())
            return say("No map installed yet: select one and press \"Установить карту\".");
        playing_ = true;
        // The choice from the previous play is kept where possible. If maps have gone since, it
        // moves to the last one: index 5 with 3 maps left becomes 2.
        map_ = std::min(map_, static_cast<int>(maps_.size()) - 1);
        // Every play starts from the defaults: a cleared solo play without modifiers and a
        // suggested score that the first digit typed replaces.
        difficulty_ = 0;
        score_ = kSuggestedScore;
        score_typed_ = false;
        practice_ = party_ = failed_ = modifier_ = false;
    }

    // The first digit discards the suggestion, and a lone zero is replaced, so "0" followed by "7"
    // gives "7" and not "07". The limit of nine digits keeps the value at 999999999 or below,
    // which fits the int that atoi returns.
    void type_digit(char digit) {
        if (!score_typed_) score_.clear();
        score_typed_ = true;
        if (score_ == "0") score_.clear();
        if (score_.size() < 9) score_ += digit;
    }

    // The first Backspace clears the whole suggestion rather than its last digit. The score may
    // end up empty, which finish_level counts as 0.
    void erase_digit() {
        if (!score_typed_) score_.clear();
        score_typed_ = true;
        if (!score_.empty()) score_.pop_back();
    }

    // Falls back to the five standard names when the map lists none, so the result is never empty
    // and play_key can divide by its size.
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
                    // Another map may have fewer difficulties, so the old index could point past
                    // its list; it starts again from the first.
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
                    erase_digit();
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
                erase_digit();
                break;
            case L'r':
            case L'R':
                practice_ = !practice_;
                break;
            case L'y':
            case L'Y':
                party_ = !party_;
                break;
            // Outside a play, "f" changes the service's failure mode. Here it marks the level as
            // failed, because handle() passes the keys to this method first.
            case L'f':
            case L'F':
                failed_ = !failed_;
                break;
            case L'm':
            case L'M':
                modifier_ = !modifier_;
                break;
            default:
                if (key >= L'0' && key <= L'9') type_digit(static_cast<char>(key));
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
        // The returned text is kept so that the information panel, which comes back once playing_
        // is false, can go on showing the last result.
        last_play_ = app_.game().play(p);
        playing_ = false;
        say("Level ended: " + last_play_ + ". The mod's hook decided; the game's own Finish ran.");
    }

    // ---- What changed in the game ---------------------------------------------------------------

    void watch() {
        auto urls = app_.game().opened_urls();
        // Counts are compared rather than addresses, so opening the same address twice is noticed
        // twice. If several were opened since the last frame, the newest is the one reported and
        // launched.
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
        // Recorded once: a negative value means that the page hasn't been shown yet, and after
        // that the header keeps displaying this time.
        if (ready_at_ < 0 && first_page_shown()) ready_at_ = app_.elapsed();
    }

    // Whether the screen shows the catalogue's first page: before it has loaded, the map text
    // says that the catalogue has no maps yet, which an empty catalogue also says once loaded.
    bool first_page_shown() {
        auto text = app_.game().area_text(1);
        if (text.empty()) return false;
        if (text != u"В каталоге пока нет карт") return true;
        // The text alone can't tell "not loaded" from "empty", so the service's request log
        // settles it: once a request for the level list is logged, the message counts as the real
        // answer.
        for (auto const& line : app_.service().lines())
            if (line.find("GET /api/levels?") != std::string::npos) return true;
        return false;
    }

    // Keeps the four newest messages, oldest first; draw_info relies on the last being the newest.
    void say(std::string const& text) {
        messages_.push_back(text);
        while (messages_.size() > 4) messages_.pop_front();
    }

    // ---- Drawing
    // ----------------------------------------------------------------------------------

    void draw() {
        // erase() blanks the buffer, and refresh() then sends just the cells that differ. clear()
        // would repaint the whole terminal each time and flicker.
        erase();
        // Emptied before the size test, so on a terminal that is too small no unseen control can
        // be focused or pressed.
        drawn_.clear();
        if (COLS < kMinColumns || LINES < kMinLines) {
            put(0, 0,
                w("The terminal is too small: " + std::to_string(kMinColumns) + "×" +
                  std::to_string(kMinLines) + " at least, please (it is " +
                  std::to_string(COLS) + "×" + std::to_string(LINES) + " now)."),
                COLS);
            refresh();
            return;
        }
        // Half the width, kept between 58 and 72 columns: 100 columns give 58, 130 give 65 and 200
        // give 72. The side panel gets what remains.
        int left = std::clamp(COLS / 2, 58, 72);
        int right = COLS - left;
        int top = 1;
        // The mod's screen gets the lines it needs; the logs below get the rest.
        auto widgets = app_.game().widgets();
        // A trial layout with ample height tells how many lines the screen would like. Its width,
        // left - 4, must equal the inner width in draw_screen, or the text would wrap differently
        // and the count would be off.
        int wanted = static_cast<int>(layout_screen(widgets, left - 4, 1000).lines.size());
        // Two rows are added for the frame. The upper limit leaves room for the header, the key
        // line and the logs: with 40 lines it is 40 - 2 - 5 = 33, which leaves rows 34 to 38 for
        // the logs.
        int screen_h = std::min(wanted + 2, LINES - 2 - kLogLines);
        draw_header();
        draw_screen(widgets, top, 0, screen_h, left);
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
        std::wstring keys =
            editing_ ? L" Type the search · Enter sends it · Esc cancels"
            : playing_ ? L" ↑↓ map · ←→ difficulty · digits score · r y f m switch · Enter ends the "
                         L"level · Esc back"
                       : L" Tab/arrows move · Enter press · / search · p play · c confirm code · "
                         L"f failures · ? keys · q quit";
        put(LINES - 1, 0, keys, COLS, A_REVERSE);
        refresh();
    }

    void draw_header() {
        std::string service =
            app_.config().local_service
                ? app_.config().origin.substr(8) + " on " + app_.config().address +
                      (app_.service().running() ? " · failures " + app_.failure()
                                                : " · STOPPED: see its log below")
                : app_.config().origin;
        std::string ready = ready_at_ >= 0 ? " · first screen " + fixed(ready_at_) + " s" : "";
        put(0, 0, w(" Main menu › " + app_.game().title() + " · " + service + ready), COLS, A_BOLD);
    }

    // The mod's screen. The focused control is drawn between ">" and "<" and in reverse video,
    // so it shows on any terminal; only the controls drawn here can take the focus.
    void draw_screen(std::vector<Widget> const& widgets, int y, int x, int h, int wdt) {
        frame_box(y, x, h, wdt,
                  w(app_.game().title()) + (app_.game().screen_open() ? L"" : L" (closed)"));
        int inner = wdt - 4;
        auto layout = layout_screen(widgets, inner, h - 2);
        // Filled before anything is drawn, because the focus has to be settled first. The order of
        // lines and of controls within a line is the order in which Tab visits them.
        for (auto const& line : layout.lines)
            for (auto index : line.widgets) drawn_.push_back(widgets[index]);
        if (focus_ >= static_cast<int>(drawn_.size())) focus_ = 0;
        // The focus is an index into drawn_, while the rows below index into widgets, so the two
        // are matched by the object's address.
        void const* focused =
            drawn_.empty() ? nullptr : drawn_[static_cast<std::size_t>(focus_)].object;

        int row_y = y + 1;
        for (auto const& line : layout.lines) {
            if (line.kind == ScreenLine::Text) {
                // Centres the line: 20 characters in an inner width of 54 get 17 columns on the
                // left. A negative margin from an overlong line is raised to 0 below.
                int pad = (inner - static_cast<int>(line.text.size())) / 2;
                put(row_y, x + 2 + std::max(0, pad), line.text, inner,
                    line.slot == 1 ? COLOR_PAIR(1) | A_BOLD : A_NORMAL);
            } else if (line.kind == ScreenLine::Controls) {
                std::vector<std::wstring> cells;
                std::vector<bool> marks;
                int total = 0;
                for (auto index : line.widgets) {
                    auto const& widget = widgets[index];
                    bool on = widget.object == focused;
                    std::wstring body;
                    if (widget.kind == Widget::Search) {
                        // The 6 columns taken off are ": [", "]" and the two focus marks. With an
                        // inner width of 54 and a label of 10 characters, 38 remain, which is cut
                        // to the maximum of 30.
                        int box = std::clamp(
                            inner - static_cast<int>(wide(widget.text).size()) - 6, 10, 30);
                        std::wstring value = editing_ ? edit_ + L"▏" : wide(widget.value);
                        // A long value shows its end, where the typing happens: 15 characters in a
                        // box of 10 become the ellipsis and the last 9. The padding below relies
                        // on this, as its length would wrap around if the value were longer than
                        // the box.
                        if (static_cast<int>(value.size()) > box)
                            value = L"…" + value.substr(value.size() - box + 1);
                        value.append(static_cast<std::size_t>(box) - value.size(), L' ');
                        body = wide(widget.text) + L": [" + value + L"]";
                    } else {
                        body = L"[ " + wide(widget.text) + L" ]";
                    }
                    // Unfocused controls get spaces in place of the marks, so the row keeps its
                    // width and nothing shifts as the focus moves.
                    cells.push_back(on ? L">" + body + L"<" : L" " + body + L" ");
                    marks.push_back(on);
                    total += static_cast<int>(cells.back().size());
                }
                // One blank column separates neighbours: three cells of 12 take 36 + 2 = 38
                // columns, and in an inner width of 54 the row starts 8 columns in.
                total += static_cast<int>(cells.size()) - 1;
                int bx = x + 2 + std::max(0, (inner - total) / 2);
                for (std::size_t k = 0; k < cells.size(); ++k) {
                    bool search = widgets[line.widgets[k]].kind == Widget::Search;
                    attr_t attr = search ? A_NORMAL : A_BOLD;
                    if (marks[k]) attr = A_REVERSE | A_BOLD;
                    // The width stops just short of the right border, so an overlong row is cut
                    // rather than drawn over the frame.
                    put(row_y, bx, cells[k], x + wdt - 1 - bx, attr);
                    bx += static_cast<int>(cells[k].size()) + 1;
                }
            }
            ++row_y;
        }
    }

    // Lines of a side panel: wrapped to its width, each with its attribute.
    struct PanelLines {
        int width;
        std::vector<std::pair<std::wstring, attr_t>> lines;
        // A text that starts with two spaces keeps them on every line it wraps to.
        void add(std::string const& text, attr_t attr = A_NORMAL) {
            std::wstring all = w(text);
            // The indent is taken off before wrapping and put back on each line, so the wrap width
            // is reduced by the same amount. Panels of 12 columns or fewer give it up to save
            // space.
            std::size_t indent = all.starts_with(L"  ") && width > 12 ? 2 : 0;
            for (auto const& l : wrap(std::wstring_view(all).substr(indent),
                                      static_cast<std::size_t>(width) - indent))
                lines.emplace_back(std::wstring(indent, L' ') + l, attr);
        }
    };

    void draw_panel(int y, int x, int h, int wdt, std::wstring const& title,
                    std::vector<std::pair<std::wstring, attr_t>> const& lines) {
        frame_box(y, x, h, wdt, title);
        int row = y + 1;
        // Lines that would reach the bottom border are dropped, so callers must put what matters
        // most first or trim the list themselves.
        for (auto const& [text, attr] : lines)
            if (row < y + h - 1) put(row++, x + 2, text, wdt - 4, attr);
    }

    void draw_info(int y, int x, int h, int wdt) {
        PanelLines info{wdt - 4, {}};
        info.add("Files folder (the mod's):", A_BOLD);
        info.add("  " + std::filesystem::absolute(app_.files()).string());
        info.add("Custom levels folder:", A_BOLD);
        info.add("  " + std::filesystem::absolute(app_.levels()).string());
        auto maps = installed_maps(app_.levels());
        info.add("Installed maps: " + std::to_string(maps.size()) +
                 " · rescans asked: " + std::to_string(app_.game().rescans()));
        for (std::size_t i = 0; i < maps.size() && i < 3; ++i)
            info.add("  " + maps[i].title + " — " + maps[i].artist);
        if (maps.size() > 3) info.add("  …");
        if (app_.config().local_service) {
            info.add("Connect page in a browser here:", A_BOLD);
            info.add("  " + app_.local_connect_page() + "  (or press c)");
        }
        info.add("Browser button opened:", A_BOLD);
        info.add("  " + (opened_.empty() ? std::string("nothing yet") : opened_));
        if (!opened_.empty() && app_.browser_address(opened_) != opened_)
            info.add("  → " + app_.browser_address(opened_));
        if (!last_play_.empty()) {
            info.add("Last level:", A_BOLD);
            info.add("  " + last_play_);
        }
        // What just happened, newest last; older messages give way when the panel is short.
        int room = h - 2 - static_cast<int>(info.lines.size()) - 1;
        std::vector<std::pair<std::wstring, attr_t>> recent;
        // Walks from the newest message back to the oldest and stops at the first that doesn't
        // fit. The newest is taken even if it is too long, since recent is still empty then.
        // Inserting at the front restores the order of time.
        for (std::size_t i = messages_.size(); i-- > 0;) {
            PanelLines one{wdt - 4, {}};
            one.add(messages_[i], i + 1 == messages_.size() ? COLOR_PAIR(2) | A_BOLD : A_NORMAL);
            if (static_cast<int>(one.lines.size()) > room && !recent.empty()) break;
            room -= static_cast<int>(one.lines.size());
            recent.insert(recent.begin(), one.lines.begin(), one.lines.end());
        }
        if (!recent.empty()) {
            // The newest message is kept whole, below what does not fit of the rest.
            int keep = std::max(0, h - 2 - 1 - static_cast<int>(recent.size()));
            // The information gives way from its end: in a panel of 12 rows with 4 message lines,
            // 12 - 2 - 1 - 4 = 5 of its lines stay.
            if (static_cast<int>(info.lines.size()) > keep) info.lines.resize(keep);
            info.lines.emplace_back(L"", A_NORMAL);
            info.lines.insert(info.lines.end(), recent.begin(), recent.end());
        }
        draw_panel(y, x, h, wdt, L"This machine", info.lines);
    }

    void draw_play(int y, int x, int h, int wdt) {
        PanelLines settings{wdt - 4, {}};
        settings.add("");
        std::string diffs = "Difficulty (←→):";
        auto names = difficulties();
        for (int i = 0; i < static_cast<int>(names.size()); ++i)
            diffs += i == difficulty_ ? " [" + names[i] + "]" : "  " + names[i] + " ";
        settings.add(diffs);
        settings.add(score_typed_ ? "Score (digits): " + score_ + "▏"
                                  : "Score: " + score_ + "  (type digits to replace it)");
        auto flag = [](bool on) { return on ? std::string("[x] ") : std::string("[ ] "); };
        settings.add(flag(practice_) + "r practice   " + flag(party_) + "y party mode");
        settings.add(flag(failed_) + "f failed     " + flag(modifier_) + "m a modifier on");
        settings.add("");
        settings.add("Enter ends the level: the game calls Finish and the mod's hook decides.",
                     COLOR_PAIR(3));
        // The settings always show; on a short panel the map list shows a window around the
        // selected map, one line per map.
        int maps = static_cast<int>(maps_.size());
        // The rows left for maps after the borders, the heading and the settings; at least one, so
        // the selected map is listed even in a very short panel.
        int room = std::max(1, h - 2 - 1 - static_cast<int>(settings.lines.size()));
        int shown = std::min(maps, room);
        // Centres the window on the selected map and stops it at either end of the list. With 30
        // maps and 10 rows, map 20 shows 15 to 24, while map 28 would start at 23 and is held at
        // 20.
        int first = std::clamp(map_ - shown / 2, 0, maps - shown);
        std::vector<std::pair<std::wstring, attr_t>> lines;
        lines.emplace_back(L"Map (↑↓, " + std::to_wstring(maps) + L" installed):", A_BOLD);
        for (int i = first; i < first + shown; ++i) {
            auto const& m = maps_[static_cast<std::size_t>(i)];
            lines.emplace_back(w((i == map_ ? "› " : "  ") + m.title + " — " + m.artist),
                               i == map_ ? A_REVERSE : A_NORMAL);
        }
        lines.insert(lines.end(), settings.lines.begin(), settings.lines.end());
        draw_panel(y, x, h, wdt, L"Play a level", lines);
    }

    void draw_help(int y, int x, int h, int wdt) {
        PanelLines help{wdt - 4, {}};
        for (auto const* l : {"Tab, arrows: move between the controls (the focused one is "
                              "drawn >[ like this ]<)",
                              "Enter, Space: press; on the search field: type",
                              "/: type a search (Enter sends it, Esc cancels)",
                              "p: play an installed map to its end",
                              "f: next failure mode of the local service (off, slow, 500, 401, "
                              "drop)",
                              "c: confirm the code shown, on the connect page",
                              "o: close / reopen the screen",
                              "q, F10, Ctrl-C: quit (stops the local service)"})
            help.add(l);
        draw_panel(y, x, h, wdt, L"Keys", help.lines);
    }

    void draw_lines(int y, int x, int h, int wdt, std::wstring const& title,
                    std::vector<std::string> const& lines, bool service) {
        frame_box(y, x, h, wdt, title);
        int rows = h - 2;
        // Shows the tail of the log: with 50 lines and 8 rows it starts at index 42. A shorter log
        // starts at the top.
        int first = std::max(0, static_cast<int>(lines.size()) - rows);
        for (int i = first, row = y + 1; i < static_cast<int>(lines.size()); ++i, ++row) {
            auto const& l = lines[static_cast<std::size_t>(i)];
            attr_t attr = A_NORMAL;
            // Highlighting applies to the request log alone, since these patterns mark failed or
            // dropped requests there and could turn up by chance in ordinary log text.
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

    // Held by reference, so the app must outlive this object; run_frontend ensures that by using a
    // temporary that ends with the call.
    App& app_;
    bool quit_ = false, editing_ = false, playing_ = false, help_ = false;
    int focus_ = 0;
    std::vector<Widget> drawn_;  // the controls on the screen now, in screen order
    std::wstring edit_;
    std::deque<std::string> messages_;
    std::string opened_, last_play_;
    std::size_t seen_urls_ = 0, seen_rescans_ = 0;
    double ready_at_ = -1;
    std::vector<InstalledMap> maps_;
    int map_ = 0, difficulty_ = 0;
    static constexpr char const* kSuggestedScore = "123456";
    std::string score_ = kSuggestedScore;
    // False while score_ still holds the suggestion. It tells the first key to replace the text
    // rather than extend it, and draw_play to show the hint instead of a cursor.
    bool score_typed_ = false;
    bool practice_ = false, party_ = false, failed_ = false, modifier_ = false;
};

}  // namespace

// Blocks until the player quits or a signal arrives.
int run_frontend(App& app) { return Frontend(app).run(); }

}  // namespace sim
