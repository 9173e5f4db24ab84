// The interactive terminal front end (ncurses): the mod's screen as the player sees it and
// uses it, a panel to play a level to its end (play_panel.cpp), where the data lives, the
// local service's request log and the captured log lines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <iterator>
#include <map>

#include "layout.hpp"
#include "play_panel.hpp"
#include "script.hpp"
#include "terminal.hpp"

namespace sim {
namespace {

// The handler does nothing but set this flag, of a type that may be written in a signal handler.
// The loop in run() reads it once a turn and leaves by the normal path, so the terminal is
// restored.
volatile std::sig_atomic_t quit_requested = 0;
void on_signal(int) { quit_requested = 1; }

// The order is the one in which next_failure() steps through the modes, wrapping from the last to
// the first.
constexpr char const* kModes[] = {"off", "slow", "500", "401", "drop", "slow-download"};
constexpr std::size_t kModeCount = std::size(kModes);
constexpr wint_t kEscape = 27;

// Opens an address in this machine's browser, if it has one, without waiting for it.
bool open_in_browser(std::string const& address) {
    // Without a graphical session there is nowhere to show a browser, so the caller only reports
    // the address.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    if (access("/usr/bin/xdg-open", X_OK) != 0) return false;
    // Forks twice: the middle process exits at once and is reaped below, so the wait is short. The
    // inner process is then adopted by the system and never becomes a zombie of the simulator.
    pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            // A session of its own keeps the terminal's signals, such as the one for Ctrl-C, away
            // from the browser.
            setsid();
            // The streams must leave the terminal, or the browser's messages would be written over
            // the ncurses screen.
            freopen("/dev/null", "r", stdin);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl("/usr/bin/xdg-open", "xdg-open", address.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and the stream buffers
            // copied from the parent, which must run and be flushed only there.
            _exit(127);
        }
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
    // True means that the first fork worked, not that a browser appeared.
    return child > 0;
}

// An unset or empty USER, or "root", gives "Player".
std::string player_name() {
    char const* user = std::getenv("USER");
    return user && *user && std::string(user) != "root" ? user : "Player";
}

std::string one_decimal(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Holds the state of the terminal screen between frames: the mode flags that decide who gets a
// key, the controls last drawn, and what has already been reported. Keys work on the previous
// frame's drawn_, which draw() then rebuilds.
class Frontend {
  public:
    explicit Frontend(App& app) : app_(app) {}

    int run() {
        app_.game().open_screen();
        // Set before initscr(), because ncurses installs its own handlers for SIGINT and SIGTERM
        // only where the default ones are still in place.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::signal(SIGHUP, on_signal);
        initscr();
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        // get_wch() waits at most 15 ms for a key. This also paces the loop, which has no other
        // sleep: about 66 turns a second at most when nothing is typed.
        timeout(15);
        if (has_colors()) {
            start_color();
            // Allows -1 as a colour in the pairs below, which keeps the terminal's own background.
            use_default_colors();
            init_pair(1, COLOR_CYAN, -1);
            init_pair(2, COLOR_YELLOW, -1);
            init_pair(3, COLOR_GREEN, -1);
        }
        // Starts from the counts so far, so that watch() reports only what happens from here on.
        seen_urls_ = app_.game().opened_urls().size();
        seen_rescans_ = app_.game().rescans();
        say("Ready. Tab moves, Enter presses, / searches, p plays a level, ? shows every key.");
        while (!quit_requested && !quit_) {
            wint_t key;
            // Takes all waiting keys before the next frame, so fast typing or pasted text does not
            // lag by a frame per character. ERR means that no key came in time.
            for (int got = get_wch(&key); got != ERR; got = get_wch(&key))
                handle(key_code(got == KEY_CODE_YES, key));
            app_.game().tick();
            watch();
            draw();
        }
        // Gives the terminal back its normal mode; every way out of the loop passes here.
        endwin();
        return 0;
    }

  private:
    // ---- Input: the menu's keys, the search field, the play panel -----------------------------

    void handle(wint_t code) {
        // Checked before the modes, so Esc leaves any of them. A search being typed is not sent,
        // and start_edit() takes the game's value again next time.
        if (code == kEscape) {
            editing_ = playing_ = help_ = false;
            return;
        }
        // Must come before the action table: while a search is typed, letters such as q and p are
        // text, not commands.
        if (editing_) return edit(code);
        // The panel takes all other keys while it is open and returns a Play only when the key
        // ends the level.
        if (playing_) {
            if (auto play = play_panel_.key(code)) finish_level(*play);
            return;
        }
        // Any key closes the help and still does its own work; "?" sets the flag again through the
        // table.
        help_ = false;
        using Action = void (Frontend::*)();
        // Built once, on the first key that gets here. Function keys are shifted by kFunctionKey
        // so that they cannot be confused with characters. Letters must be entered in lower case,
        // since the lookup lowers the key first.
        static std::map<wint_t, Action> const actions = {
            {kFunctionKey + KEY_DOWN, &Frontend::focus_next},
            {kFunctionKey + KEY_RIGHT, &Frontend::focus_next},
            {L'\t', &Frontend::focus_next},
            {kFunctionKey + KEY_UP, &Frontend::focus_previous},
            {kFunctionKey + KEY_LEFT, &Frontend::focus_previous},
            {kFunctionKey + KEY_BTAB, &Frontend::focus_previous},
            {L' ', &Frontend::activate},
            {L'/', &Frontend::start_edit},
            {L'p', &Frontend::start_play},
            {L'f', &Frontend::next_failure},
            {L'c', &Frontend::confirm},
            {L'o', &Frontend::reopen},
            {L'q', &Frontend::quit},
            {kFunctionKey + KEY_F(10), &Frontend::quit},
            {L'?', &Frontend::show_help}};
        if (is_enter(code)) return activate();
        if (auto it = actions.find(std::towlower(code)); it != actions.end()) (this->*it->second)();
    }

    // Only the controls the last frame drew can have the focus, in screen order; drawing keeps
    // the focus on one of them.
    void focus_next() {
        // Wraps at the end: with 5 controls, focus 4 goes to (4 + 1) % 5 = 0.
        if (!drawn_.empty()) focus_ = (focus_ + 1) % static_cast<int>(drawn_.size());
    }
    void focus_previous() {
        int n = static_cast<int>(drawn_.size());
        // Adding n first keeps the remainder from going negative: with 5 controls, focus 0 goes to
        // (0 + 5 - 1) % 5 = 4.
        if (n) focus_ = (focus_ + n - 1) % n;
    }
    void quit() { quit_ = true; }
    void show_help() { help_ = true; }

    // The index is valid whenever drawn_ is not empty, because draw_screen() resets a focus past
    // the end and the focus methods wrap. A button is pressed by its label, which Game::press()
    // looks up anew, so a control that has since gone is not touched through an old pointer.
    void activate() {
        if (drawn_.empty()) return;
        auto const& widget = drawn_[static_cast<std::size_t>(focus_)];
        if (widget.kind == Widget::Search) return start_edit();
        app_.game().press(widget.text);
        say("Pressed \"" + utf8(widget.text) + "\".");
    }

    // Editing starts from the value the game holds, and the focus moves to the field, as "/" works
    // from any control.
    void start_edit() {
        editing_ = true;
        for (auto& widget : app_.game().widgets())
            if (widget.kind == Widget::Search) edit_ = wide(widget.value);
        for (std::size_t i = 0; i < drawn_.size(); ++i)
            if (drawn_[i].kind == Widget::Search) focus_ = static_cast<int>(i);
    }

    // The typed text stays in edit_ and reaches the game in one piece on Enter. Control characters
    // below 32 and function keys are ignored, and typing stops at 200 characters.
    void edit(wint_t code) {
        if (is_enter(code)) {
            editing_ = false;
            app_.game().type(from_wide(edit_));
            say("Searched for \"" + utf8(from_wide(edit_)) + "\".");
        } else if (is_backspace(code)) {
            if (!edit_.empty()) edit_.pop_back();
        } else if (code >= 32 && code < kFunctionKey && edit_.size() < 200) {
            edit_ += static_cast<wchar_t>(code);
        }
    }

    void next_failure() {
        if (!app_.config().local_service)
            return say("No local service: the service is " + app_.config().origin + ".");
        // Finds the current mode's index and takes the one after it: "slow-download" at 5 gives (5
        // + 1) % 6 = 0, "off". A mode not in the table leaves i at 6 and gives 1, "slow".
        std::size_t i = 0;
        while (i < kModeCount && app_.failure() != kModes[i]) ++i;
        std::string next = kModes[(i + 1) % kModeCount];
        auto problem = app_.set_failure(next);
        say(problem.empty() ? "The local service's failure mode is now " + next + "." : problem);
    }

    // An empty problem means success, and only then is the code put in the message.
    void confirm() {
        std::string code;
        auto problem = app_.confirm(player_name(), &code);
        say(problem.empty() ? "Confirmed code " + code + " on the connect page as " +
                                  player_name() + "; the mod picks it up at its next poll."
                            : problem + ".");
    }

    void reopen() {
        // Read before the switch, since both the action and the message depend on the earlier
        // state.
        bool open = app_.game().screen_open();
        open ? app_.game().close_screen() : app_.game().open_screen();
        say(open ? "Screen closed (press o to open it again)." : "Screen opened.");
    }

    void start_play() {
        playing_ = play_panel_.start(app_.levels());
        if (!playing_) say("No map installed yet: select one and press \"Установить карту\".");
    }

    // The returned summary is kept because draw_info() shows it long after the message has
    // scrolled away.
    void finish_level(Play const& play) {
        last_play_ = app_.game().play(play);
        playing_ = false;
        say("Level ended: " + last_play_ + ". The mod's hook decided; the game's own Finish ran.");
    }

    // ---- What changed in the game ---------------------------------------------------------------

    void watch() {
        // Runs after the tick and before drawing, so a change shows in the same frame. Comparing
        // counts rather than addresses also notices the same address opened twice.
        auto urls = app_.game().opened_urls();
        if (urls.size() > seen_urls_) {
            seen_urls_ = urls.size();
            opened_ = utf8(urls.back());
            // The game's address may differ from the one that works on this machine. opened_ keeps
            // the former, and draw_info() shows both when they differ.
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
        // Set once: as soon as the time is no longer negative, the check of the screen is skipped.
        if (ready_at_ < 0 && first_page_shown()) ready_at_ = app_.elapsed();
        // The panel's maps follow installs and removals, as the game's list of levels does.
        if (playing_ && !play_panel_.follow()) {
            playing_ = false;
            say("No map installed any more (the last one was removed): the play panel closed.");
        }
    }

    // Whether the screen shows the catalogue's first page: before it has loaded, the map text
    // says that the catalogue has no maps yet, which an empty catalogue also says once loaded.
    bool first_page_shown() {
        auto text = app_.game().area_text(1);
        // No second text area, or an empty one, means that there is nothing to judge yet.
        if (text.empty()) return false;
        if (text != u"В каталоге пока нет карт") return true;
        for (auto const& line : app_.service().lines())
            if (line.find("GET /api/levels?") != std::string::npos) return true;
        return false;
    }

    void say(std::string const& text) {
        // Only the four newest messages are kept, oldest first.
        messages_.push_back(text);
        while (messages_.size() > 4) messages_.pop_front();
    }

    // ---- Drawing --------------------------------------------------------------------------------

    void draw() {
        // erase() blanks the buffer without forcing a full repaint, so refresh() sends only what
        // changed and the screen does not flicker.
        erase();
        // Cleared before the size check, so that on a terminal too small to draw on no unseen
        // control can be pressed.
        drawn_.clear();
        if (COLS < kMinColumns || LINES < kMinLines) {
            put(0, 0,
                widen("The terminal is too small: " + std::to_string(kMinColumns) + "×" +
                      std::to_string(kMinLines) + " at least, please (it is " +
                      std::to_string(COLS) + "×" + std::to_string(LINES) + " now)."),
                COLS);
            refresh();
            return;
        }
        int left = screen_columns(COLS);
        int right = COLS - left;
        int top = 1;
        // The mod's screen gets the lines it needs; the logs below get the rest.
        auto widgets = app_.game().widgets();
        // A trial layout with ample height, just to count the lines. The width must be the inner
        // width that draw_screen() uses, or text would wrap differently and the count would be
        // wrong.
        int wanted = static_cast<int>(layout_screen(widgets, left - 4, 1000).lines.size());
        // Two more lines for the frame, up to the share that screen_lines() allows.
        int screen_h = std::min(wanted + 2, screen_lines(LINES));
        draw_header();
        draw_screen(widgets, top, 0, screen_h, left);
        if (help_)
            draw_help(top, left, screen_h, right);
        else if (playing_)
            play_panel_.draw(top, left, screen_h, right);
        else
            draw_info(top, left, screen_h, right);
        int bottom = top + screen_h;
        // The last line stays free for the keys. With 40 lines and a screen 20 high, bottom is 21
        // and the logs get 18 lines, 21 to 38.
        int log_h = LINES - 1 - bottom;
        int split = COLS * 3 / 5;
        draw_log(bottom, 0, log_h, split, L"Service requests", app_.service().lines(), true);
        std::vector<std::string> log;
        for (auto& line : app_.log().lines())
            if (!line.starts_with("hostplatform: log: "))
                log.push_back(std::move(line));  // the logger's own line shows
        draw_log(bottom, split, log_h, COLS - split,
                 L"Log: Android log, logger, platform (sim.log)", log, false);
        std::wstring keys =
            editing_ ? L" Type the search · Enter sends it · Esc cancels"
            : playing_
                ? L" ↑↓ map · ←→ difficulty · digits score · r y f m switch · Enter ends the "
                  L"level · Esc back"
                : L" Tab/arrows move · Enter press · / search · p play · c confirm code · "
                  L"f failures · ? keys · q quit";
        put(LINES - 1, 0, keys, COLS, A_REVERSE);
        refresh();
    }

    void draw_header() {
        std::string service = app_.config().local_service
                                  ? app_.config().origin.substr(8) + " on " +
                                        app_.config().address +
                                        (app_.service().running() ? " · failures " + app_.failure()
                                                                  : " · STOPPED: see its log below")
                                  : app_.config().origin;
        std::string ready =
            ready_at_ >= 0 ? " · first screen " + one_decimal(ready_at_) + " s" : "";
        put(0, 0, widen(" Main menu › " + app_.game().title() + " · " + service + ready), COLS,
            A_BOLD);
    }

    // The mod's screen. The focused control is drawn between ">" and "<" and in reverse video,
    // so it shows on any terminal; only the controls drawn here can take the focus.
    void draw_screen(std::vector<Widget> const& widgets, int y, int x, int h, int width) {
        frame_box(y, x, h, width,
                  widen(app_.game().title()) + (app_.game().screen_open() ? L"" : L" (closed)"));
        // Takes off the frame and one blank column on each side.
        int inner = width - 4;
        auto layout = layout_screen(widgets, inner, h - 2);
        // Rebuilds the focus order from the layout. The widgets are copied because the list
        // belongs to draw() and is gone when the next key arrives.
        for (auto const& line : layout.lines)
            for (auto index : line.widgets) drawn_.push_back(widgets[index]);
        // When the screen has lost controls, a focus past the end returns to the first one: focus
        // 4 with 3 controls left becomes 0.
        if (focus_ >= static_cast<int>(drawn_.size())) focus_ = 0;
        // The focused control is recognised by its object, as the layout's indices count all
        // widgets, texts included, while focus_ counts only drawn controls.
        void const* focused =
            drawn_.empty() ? nullptr : drawn_[static_cast<std::size_t>(focus_)].object;

        int row_y = y + 1;
        for (auto const& line : layout.lines) {
            if (line.kind == ScreenLine::Text) {
                // Centres the text: 10 characters in 40 columns start 15 in. A line that is too
                // long gives a negative pad and starts at the left edge.
                int pad = (inner - static_cast<int>(line.text.size())) / 2;
                put(row_y, x + 2 + std::max(0, pad), line.text, inner,
                    line.slot == 1 ? COLOR_PAIR(1) | A_BOLD : A_NORMAL);
            } else if (line.kind == ScreenLine::Controls) {
                std::vector<std::wstring> cells;
                // Starts with the single-column gaps between the cells. Three cells of 10 give 2 +
                // 30 = 32, so in 40 columns the row starts 4 in.
                int total = static_cast<int>(line.widgets.size()) - 1;
                for (auto index : line.widgets) {
                    cells.push_back(
                        control_cell(widgets[index], inner, widgets[index].object == focused));
                    total += static_cast<int>(cells.back().size());
                }
                int cell_x = x + 2 + std::max(0, (inner - total) / 2);
                for (std::size_t k = 0; k < cells.size(); ++k) {
                    auto const& widget = widgets[line.widgets[k]];
                    attr_t attr = widget.kind == Widget::Search ? A_NORMAL : A_BOLD;
                    if (widget.object == focused) attr = A_REVERSE | A_BOLD;
                    // The limit is what remains before the right border: at width 60 and x 0, a
                    // cell at column 50 gets 9 columns, up to 58.
                    put(row_y, cell_x, cells[k], x + width - 1 - cell_x, attr);
                    cell_x += static_cast<int>(cells[k].size()) + 1;
                }
            }
            // Moves on for every kind of line, so one that draws nothing still leaves its empty
            // row.
            ++row_y;
        }
    }

    // A button, or the search field with its value (being edited, or as the game holds it).
    std::wstring control_cell(Widget const& widget, int inner, bool focused) const {
        std::wstring body;
        if (widget.kind == Widget::Search) {
            // The 6 stands for ": [", "]" and the two focus marks. An inner width of 40 and a
            // label of 6 characters leave a box of 28.
            int box = std::clamp(inner - static_cast<int>(wide(widget.text).size()) - 6, 10, 30);
            std::wstring value = editing_ ? edit_ + L"▏" : wide(widget.value);
            // Keeps the end of a long value, where the cursor is. For 50 characters in a box of
            // 28, the text from index 23 on gives 27, and the ellipsis makes 28.
            if (static_cast<int>(value.size()) > box)
                value = L"…" + value.substr(value.size() - box + 1);
            // Fills the box so that the cell keeps its width while typing. The value is no longer
            // than the box here, so the unsigned subtraction cannot wrap.
            value.append(static_cast<std::size_t>(box) - value.size(), L' ');
            body = wide(widget.text) + L": [" + value + L"]";
        } else {
            body = L"[ " + wide(widget.text) + L" ]";
        }
        // The blanks take the place of the focus marks, so controls do not shift when the focus
        // moves.
        return focused ? L">" + body + L"<" : L" " + body + L" ";
    }

    void draw_info(int y, int x, int h, int width) {
        PanelLines info{width - 4, {}};
        info.add("Files folder (the mod's):", A_BOLD);
        info.add("  " + std::filesystem::absolute(app_.files()).string());
        info.add("Custom levels folder:", A_BOLD);
        info.add("  " + std::filesystem::absolute(app_.levels()).string());
        // Reads the folder again for every frame, so the list follows the disk without any notice
        // of a change.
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
        // Goes from the newest message back; the test before the decrement ends the unsigned count
        // at 0.
        for (std::size_t i = messages_.size(); i-- > 0;) {
            PanelLines one{width - 4, {}};
            one.add(messages_[i], i + 1 == messages_.size() ? COLOR_PAIR(2) | A_BOLD : A_NORMAL);
            // An older message is shown whole or not at all. The newest is taken even when it is
            // longer than the room, and the facts are cut for it below.
            if (static_cast<int>(one.lines.size()) > room && !recent.empty()) break;
            room -= static_cast<int>(one.lines.size());
            // Inserting at the front puts the messages back in order, oldest first.
            recent.insert(recent.begin(), one.lines.begin(), one.lines.end());
        }
        if (!recent.empty()) {
            // The newest message is kept whole, below what does not fit of the rest.
            int keep = std::max(0, h - 2 - 1 - static_cast<int>(recent.size()));
            if (static_cast<int>(info.lines.size()) > keep) info.lines.resize(keep);
            info.lines.emplace_back(L"", A_NORMAL);
            info.lines.insert(info.lines.end(), recent.begin(), recent.end());
        }
        draw_panel(y, x, h, width, L"This machine", info.lines);
    }

    void draw_help(int y, int x, int h, int width) {
        PanelLines help{width - 4, {}};
        for (auto const* line :
             {"Tab, arrows: move between the controls (the focused one is "
              "drawn >[ like this ]<)",
              "Enter, Space: press; on the search field: type",
              "/: type a search (Enter sends it, Esc cancels)",
              "p: play an installed map to its end",
              "f: next failure mode of the local service (off, slow, 500, "
              "401, drop, slow-download)",
              "c: confirm the code shown, on the connect page", "o: close / reopen the screen",
              "q, F10, Ctrl-C: quit (stops the local service)"})
            help.add(line);
        draw_panel(y, x, h, width, L"Keys", help.lines);
    }

    App& app_;
    PlayPanel play_panel_;
    bool quit_ = false, editing_ = false, playing_ = false, help_ = false;
    // An index into drawn_, not into the game's widgets.
    int focus_ = 0;
    std::vector<Widget> drawn_;  // the controls on the screen now, in screen order
    // The search while it is typed; the game's own value changes only on Enter.
    std::wstring edit_;
    std::deque<std::string> messages_;
    std::string opened_, last_play_;
    std::size_t seen_urls_ = 0, seen_rescans_ = 0;
    // App's elapsed seconds when the first page was seen; negative until then.
    double ready_at_ = -1;
};

}  // namespace

int run_frontend(App& app) { return Frontend(app).run(); }

}  // namespace sim
