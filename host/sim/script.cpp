/*
 * Runs a text script against the app, one step per line, and stops at the first step that fails.
 * run_script splits each line and passes it to Runner::step, which picks the action by its verb
 * and reports trouble by throwing. Steps that have to wait go through Runner::until, which keeps
 * the app ticking and prints new log lines meanwhile. The counters in Runner last for the whole
 * script, so one step's outcome can depend on earlier ones. On a failure the screen is printed
 * through screen_lines.
 */
#include "script.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

// Seconds. Used by wait when its timeout is not positive, and by expect-rescan when its argument
// is absent or not a number.
constexpr double kDefaultWait = 20;

// Thrown when a well-formed step does not get what it expects; a misused step throws
// std::invalid_argument instead. run_script handles both alike.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts a number only if the cast to int leaves it unchanged: "3" passes, "2.5" becomes 2 and is
// refused.
int parse_count(std::string const& word, char const* what) {
    auto value = number(word);
    if (!value || *value != static_cast<int>(*value))
        throw std::invalid_argument(std::string(what) + " must be a whole number, got " + word);
    return static_cast<int>(*value);
}

class Runner {
  public:
    Runner(App& app, std::ostream& out) : app_(app), out_(out) {}

    void step(Line const& line) {
        auto const& w = line.words;
        // Counts the words after the verb, and must run before w is indexed. Surplus words are not
        // refused.
        auto need = [&](std::size_t n, char const* usage) {
            if (w.size() < n) throw std::invalid_argument(std::string("usage: ") + usage);
        };
        if (line.verb == "open") {
            app_.game().open_screen();
        } else if (line.verb == "close") {
            app_.game().close_screen();
        } else if (line.verb == "press") {
            need(1, "press <label>");
            std::string label = unquote_rest(line.rest);
            if (!app_.game().press(utf16(label))) throw Failure("no button \"" + label + "\"");
        } else if (line.verb == "type") {
            if (!app_.game().type(utf16(unquote_rest(line.rest))))
                throw Failure("no search field on the screen");
        } else if (line.verb == "wait") {
            WaitArgs args = parse_wait(w);
            std::u16string fragment = utf16(args.fragment);
            // The area is read again on each pass. A slot that does not exist reads as empty text,
            // so it ends in the timeout message and not in an error of its own.
            until(
                args.timeout > 0 ? args.timeout : kDefaultWait,
                [&] {
                    return app_.game().area_text(args.slot).find(fragment) != std::u16string::npos;
                },
                "text area " + std::to_string(args.slot) + " never showed \"" + args.fragment +
                    "\"");
        } else if (line.verb == "sleep") {
            need(1, "sleep <seconds>");
            auto seconds = number(w[0]);
            if (!seconds) throw std::invalid_argument("sleep takes seconds");
            // The condition is never true and the failure text is empty, so until simply lets the
            // time pass while frames keep running.
            until(
                *seconds, [] { return false; }, "");
        } else if (line.verb == "play") {
            play(w);
        } else if (line.verb == "confirm") {
            std::string code;
            std::string name = w.empty() ? "Player" : unquote_rest(line.rest);
            // An empty result means success; only then does the note use the code.
            if (auto problem = app_.confirm(name, &code); !problem.empty()) throw Failure(problem);
            note("confirmed code " + code + " as " + name + " on " + app_.local_connect_page());
        } else if (line.verb == "expect-rescan") {
            double timeout = w.empty() ? kDefaultWait : number(w[0]).value_or(kDefaultWait);
            until(
                timeout, [&] { return app_.game().rescans() > seen_rescans_; },
                "the song loader was not asked to rescan");
            // Takes over the current total, so one step uses up all rescans so far: with 1 seen
            // and 3 made it passes, and the next expect-rescan needs a fourth.
            seen_rescans_ = app_.game().rescans();
        } else if (line.verb == "expect-url") {
            need(1, "expect-url <fragment>");
            auto urls = app_.game().opened_urls();
            std::string fragment = unquote_rest(line.rest);
            // Looks only at the newest address and does not wait, so a step that gives the mod
            // time has to come first if the address is opened late.
            if (urls.empty()) throw Failure("no address was opened");
            std::string last = utf8(urls.back());
            if (last.find(fragment) == std::string::npos)
                throw Failure("the last address opened was " + last);
            note("opened " + last);
        } else if (line.verb == "expect-requests") {
            need(2, "expect-requests <count> <fragment>");
            int count = parse_count(w[0], "the count");
            std::string fragment;
            // Joins the remaining words with single spaces: "expect-requests 2 GET /maps" looks
            // for "GET /maps".
            for (std::size_t k = 1; k < w.size(); ++k) fragment += (k > 1 ? " " : "") + w[k];
            auto seen = [&] {
                int n = 0;
                for (auto const& l : app_.service().lines())
                    if (l.find(fragment) != std::string::npos) ++n;
                return n;
            };
            // The service logs a request once it answered it; give the log a moment.
            until(
                5, [&] { return seen() >= count; }, "");
            // The wait above ends once at least count lines match, or quietly after 5 seconds, so
            // the exact comparison is made here: 3 matches for a count of 2 fail. No baseline is
            // kept as in expect-rescan, so matches from earlier steps count too.
            if (seen() != count)
                throw Failure("the service logged " + std::to_string(seen()) + " requests \"" +
                              fragment + "\", not " + std::to_string(count));
        } else if (line.verb == "expect-maps") {
            need(1, "expect-maps <count>");
            int count = parse_count(w[0], "the count");
            auto maps = installed_maps(app_.levels());
            if (static_cast<int>(maps.size()) != count)
                throw Failure(std::to_string(maps.size()) + " maps are installed, not " +
                              std::to_string(count));
        } else if (line.verb == "fail") {
            need(1, "fail off|slow|500|401|drop");
            if (auto problem = app_.set_failure(w[0]); !problem.empty()) throw Failure(problem);
        } else {
            throw std::invalid_argument("unknown step \"" + line.verb + "\"");
        }
    }

    // Prints what both logs gained since the last call. The positions advance by the logs' own
    // line counts, so lines held back by the prefix filter are passed over for good as well.
    void flush_logs() {
        for (auto const& l : app_.log().lines(log_seen_))
            if (!l.starts_with("standin: log: ")) out_ << "    log | " << l << '\n';
        log_seen_ = app_.log().line_count();
        for (auto const& l : app_.service().lines(service_seen_)) out_ << "    svc | " << l << '\n';
        service_seen_ = app_.service().line_count();
        out_.flush();
    }

  private:
    // Ticks the app until done() holds or the time is up. The tick and the check come before the
    // clock is looked at, so even 0 seconds gives one frame and one check, and a condition met on
    // the last pass still counts.
    template <typename Done>
    void until(double seconds, Done done, std::string const& failure) {
        double end = app_.elapsed() + seconds;
        for (;;) {
            app_.tick();
            flush_logs();
            if (done()) return;
            if (app_.elapsed() >= end) break;
            // 14 ms, which keeps the loop to about 71 passes a second at most.
            usleep(14000);
        }
        // With an empty failure text a timeout is no error; sleep and expect-requests rely on
        // that.
        if (!failure.empty()) throw Failure(failure + " within " + format(seconds) + " s");
    }

    // Checks all arguments before the level is ended, so a mistyped step has no effect on the
    // game.
    void play(std::vector<std::string> const& w) {
        if (w.size() < 3)
            throw std::invalid_argument(
                "usage: play <map|first> <difficulty> <score> [practice] [party] [failed] "
                "[modifier]");
        auto maps = installed_maps(app_.levels());
        if (maps.empty()) throw Failure("no map is installed in " + app_.levels().string());
        Play p;
        if (w[0] == "first") {
            p.map = maps.front();
        } else {
            auto lower = [](std::string s) {
                std::transform(s.begin(), s.end(), s.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                return s;
            };
            auto it = std::find_if(maps.begin(), maps.end(), [&](InstalledMap const& m) {
                // Matches the start of a hash in either case, or a whole title exactly. If several
                // maps fit, the first in the list is taken.
                return lower(m.hash).starts_with(lower(w[0])) || m.title == w[0];
            });
            if (it == maps.end()) throw Failure("no installed map \"" + w[0] + "\"");
            p.map = *it;
        }
        if (difficulty_value(w[1]) < 0)
            throw std::invalid_argument("difficulty: Easy, Normal, Hard, Expert or ExpertPlus");
        p.difficulty = w[1];
        auto score = number(w[2]);
        if (!score || *score > 2147483647) throw std::invalid_argument("score: a whole number");
        p.score = static_cast<int>(*score);
        for (std::size_t k = 3; k < w.size(); ++k) {
            if (w[k] == "practice")
                p.practice = true;
            else if (w[k] == "party")
                p.party = true;
            else if (w[k] == "failed")
                p.failed = true;
            else if (w[k] == "modifier")
                p.modifier = true;
            else
                throw std::invalid_argument("play: unknown option " + w[k]);
        }
        // The count is compared before and after, so a Finish that was skipped and one that ran
        // twice both fail the step.
        std::size_t before = app_.game().finishes();
        std::string played = app_.game().play(p);
        if (app_.game().finishes() != before + 1)
            throw Failure("the game's own Finish did not run exactly once");
        note("level ended: " + played);
    }

    void note(std::string const& text) { out_ << "    " << text << '\n'; }

    // A fresh stream prints 20 as "20", where std::to_string would give "20.000000", and it is
    // untouched by the fixed format that run_script sets on the output.
    static std::string format(double seconds) {
        std::ostringstream s;
        s << seconds;
        return s.str();
    }

    App& app_;
    std::ostream& out_;
    // The first two are positions in the logs. seen_rescans_ starts at 0, so rescans made before
    // the first step satisfy the first expect-rescan.
    std::size_t log_seen_ = 0, service_seen_ = 0, seen_rescans_ = 0;
};

}  // namespace

// Buttons of one row are gathered into a single line, which is written out when another row or
// another kind of widget begins: A and B in row 0 and C in row 1 give "[ A ]  [ B ]" and then "[ C
// ]".
std::vector<std::string> screen_lines(Game& game) {
    std::vector<std::string> out;
    out.push_back("== " + game.title() + " ==");
    int row = -1;
    std::string buttons;
    auto end_row = [&] {
        if (!buttons.empty()) out.push_back(buttons);
        buttons.clear();
    };
    for (auto const& w : game.widgets()) {
        if (w.kind != Widget::Button || w.row != row) end_row();
        switch (w.kind) {
            case Widget::Text: {
                out.push_back("-- text area " + std::to_string(w.slot) + " --");
                for (auto const& l : wrap(wide(w.text), 200))
                    out.push_back("   " + utf8(from_wide(l)));
                break;
            }
            case Widget::Search:
                out.push_back(utf8(w.text) + ": [" + utf8(w.value) + "]");
                break;
            case Widget::Button:
                row = w.row;
                buttons += (buttons.empty() ? "" : "  ") + std::string("[ ") + utf8(w.text) + " ]";
                break;
        }
        if (w.kind != Widget::Button) row = -1;
    }
    // A row at the bottom of the screen has no widget after it to write it out.
    end_row();
    return out;
}

// Returns 0 when all steps passed, 1 when a step failed, and 2 when the script cannot be read or a
// line cannot be split.
int run_script(App& app, std::filesystem::path const& file, std::ostream& out) {
    std::ifstream in(file);
    if (!in) {
        out << "cannot read the script " << file << '\n';
        return 2;
    }
    Runner runner(app, out);
    std::string text;
    int number = 0, steps = 0;
    while (std::getline(in, text)) {
        ++number;
        Line line;
        try {
            line = split_line(text);
        } catch (std::invalid_argument const& e) {
            out << file.filename().string() << ":" << number << ": " << e.what() << '\n';
            return 2;
        }
        // Lines without a verb are not counted as steps, but number has already moved on, so
        // messages still give the position in the file.
        if (line.verb.empty()) continue;
        ++steps;
        // Written before the step runs, so that the log lines it causes appear below it.
        out << "[" << std::fixed << std::setprecision(1) << app.elapsed() << " s] " << text << '\n';
        try {
            runner.step(line);
            runner.flush_logs();
        } catch (std::exception const& e) {
            // Brings out the remaining log lines first, so they stand above the failure message
            // they may explain.
            runner.flush_logs();
            out << "FAILED at " << file.filename().string() << ":" << number << ": " << e.what()
                << "\nThe screen:\n";
            for (auto const& l : screen_lines(app.game())) out << "  " << l << '\n';
            out.flush();
            return 1;
        }
    }
    out << "passed: " << steps << " steps in " << std::fixed << std::setprecision(1)
        << app.elapsed() << " s\n";
    return 0;
}

}  // namespace sim
