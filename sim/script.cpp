/*
 * Runs a script of steps against the running simulator and reports to a stream. run_script reads
 * one line at a time, splits it and hands it to ScriptRunner::step, which picks the action by its
 * verb. Steps that wait go through until, which keeps the game's frames running and prints log
 * output meanwhile. A step that cannot do its work or finds a wrong result throws; run_script
 * catches that, prints the screen and stops. The runner carries over from step to step how far the
 * logs were printed and how many rescans were accounted for.
 */
#include "script.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "layout.hpp"
#include "script_line.hpp"

namespace sim {
namespace {

constexpr double kDefaultWait = 20;

// A well-formed step that did not come out as the script demands; a wrongly written one throws
// std::invalid_argument instead. Thrown from a step, both end the run with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The maps' archives that the service's request log shows sent, oldest first, as the names of
// their files without ".zip" (in lower case): every answered download of one, a download that
// went on in a second request (a resume) counted once.
std::vector<std::string> archives_sent(std::vector<std::string> const& log) {
    std::vector<std::string> out;
    for (auto const& line : log) {
        auto start = line.find("GET /files/");
        if (start == std::string::npos) continue;
        // 11 is the length of "GET /files/". A line with "GET /files/AB12.zip" and " -> 200 "
        // after it gives "ab12".
        start += 11;
        auto end = line.find(".zip", start);
        if (end == std::string::npos) continue;
        if (line.find(" -> 200 ", end) == std::string::npos &&
            line.find(" -> 206 ", end) == std::string::npos)
            continue;
        std::string name = lower(line.substr(start, end - start));
        // Only neighbours are folded: a, a, b, a becomes a, b, a.
        if (out.empty() || out.back() != name) out.push_back(std::move(name));
    }
    return out;
}

int parse_count(std::string const& word, char const* what) {
    auto value = parse_number(word);
    if (!value || *value != static_cast<int>(*value))
        throw std::invalid_argument(std::string(what) + " must be a whole number, got " + word);
    return static_cast<int>(*value);
}

class ScriptRunner {
  public:
    ScriptRunner(App& app, std::ostream& out) : app_(app), out_(out) {}

    // words holds what follows the verb split up, and rest holds it in one piece, so labels and
    // names that may contain spaces are taken from rest.
    void step(ScriptLine const& line) {
        auto const& words = line.words;
        auto need = [&](std::size_t n, char const* usage) {
            if (words.size() < n) throw std::invalid_argument(std::string("usage: ") + usage);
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
            WaitArgs args = parse_wait(words);
            std::u16string fragment = utf16(args.fragment);
            // A step without a positive time gets the default of 20 seconds. area_text is asked
            // anew at each check, so text that appears while frames run is noticed.
            until(
                args.timeout > 0 ? args.timeout : kDefaultWait,
                [&] {
                    return app_.game().area_text(args.slot).find(fragment) != std::u16string::npos;
                },
                "text area " + std::to_string(args.slot) + " never showed \"" + args.fragment +
                    "\"");
        } else if (line.verb == "wait-gone") {
            // An area that never held the fragment passes as well, so a script should wait for it
            // to appear first when its going matters.
            WaitArgs args = parse_wait(words);
            std::u16string fragment = utf16(args.fragment);
            until(
                args.timeout > 0 ? args.timeout : kDefaultWait,
                [&] {
                    return app_.game().area_text(args.slot).find(fragment) == std::u16string::npos;
                },
                "text area " + std::to_string(args.slot) + " still showed \"" + args.fragment +
                    "\"");
        } else if (line.verb == "sleep") {
            need(1, "sleep <seconds>");
            auto seconds = parse_number(words[0]);
            if (!seconds) throw std::invalid_argument("sleep takes seconds");
            // A condition that never holds makes until use up the whole time with the game running
            // all along; the empty failure text keeps that from counting as a failure.
            until(
                *seconds, [] { return false; }, "");
        } else if (line.verb == "play") {
            play(words);
        } else if (line.verb == "confirm") {
            std::string code;
            std::string name = words.empty() ? "Player" : unquote_rest(line.rest);
            if (auto problem = app_.confirm(name, &code); !problem.empty()) throw Failure(problem);
            note("confirmed code " + code + " as " + name + " on " + app_.local_connect_page());
        } else if (line.verb == "expect-rescan") {
            double timeout =
                words.empty() ? kDefaultWait : parse_number(words[0]).value_or(kDefaultWait);
            // Compares with the total at the last passed rescan step, not at the start of this
            // one, so a rescan that came earlier is accepted. The new total then uses up all
            // rescans so far: if it went from 0 to 2, one step passes and the next needs a third.
            until(
                timeout, [&] { return app_.game().rescans() > seen_rescans_; },
                "the song loader was not asked to rescan");
            seen_rescans_ = app_.game().rescans();
        } else if (line.verb == "expect-url") {
            need(1, "expect-url <fragment>");
            // Looks only at the newest address and does not wait, so it must have been opened by
            // the time this step runs.
            auto urls = app_.game().opened_urls();
            std::string fragment = unquote_rest(line.rest);
            if (urls.empty()) throw Failure("no address was opened");
            std::string last = utf8(urls.back());
            if (last.find(fragment) == std::string::npos)
                throw Failure("the last address opened was " + last);
            note("opened " + last);
        } else if (line.verb == "expect-requests") {
            need(2, "expect-requests <count> <fragment>");
            int count = parse_count(words[0], "the count");
            std::string fragment;
            // The fragment is put together again from the words, with single spaces, because rest
            // still starts with the count.
            for (std::size_t k = 1; k < words.size(); ++k)
                fragment += (k > 1 ? " " : "") + words[k];
            // Counts over the service's whole log, so a later step has to include the requests
            // that earlier ones counted.
            auto seen = [&] {
                return std::ranges::count_if(app_.service().lines(), [&](std::string const& l) {
                    return l.find(fragment) != std::string::npos;
                });
            };
            // The service logs a request once it answered it; give the log a moment.
            until(
                5, [&] { return seen() >= count; }, "");
            // The wait ends at count or more, so the exact number is checked here: with 2
            // expected, 3 fails at once and 1 fails after 5 seconds. For 0 the wait is met from
            // the start, and only requests logged by then count.
            if (seen() != count)
                throw Failure("the service logged " + std::to_string(seen()) + " requests \"" +
                              fragment + "\", not " + std::to_string(count));
        } else if (line.verb == "expect-maps") {
            need(1, "expect-maps <count>");
            int count = parse_count(words[0], "the count");
            auto maps = installed_maps(app_.levels());
            if (static_cast<int>(maps.size()) != count)
                throw Failure(std::to_string(maps.size()) + " maps are installed, not " +
                              std::to_string(count));
        } else if (line.verb == "expect-downloads") {
            need(1, "expect-downloads <title>...");
            expect_downloads(words);
        } else if (line.verb == "fail") {
            need(1, "fail off|slow|500|401|drop|slow-download");
            if (auto problem = app_.set_failure(words[0]); !problem.empty()) throw Failure(problem);
        } else {
            throw std::invalid_argument("unknown step \"" + line.verb + "\"");
        }
    }

    void flush_logs() {
        for (auto const& l : app_.log().lines(log_seen_))
            if (!l.starts_with("hostplatform: log: ")) out_ << "    log | " << l << '\n';
        log_seen_ = app_.log().line_count();
        for (auto const& l : app_.service().lines(service_seen_)) out_ << "    svc | " << l << '\n';
        service_seen_ = app_.service().line_count();
        out_.flush();
    }

  private:
    // Runs the game for at most `seconds` until `done` holds; a `failure` text makes a miss
    // a failure of the step.
    void until(double seconds, std::function<bool()> const& done, std::string const& failure) {
        // A miss with an empty failure text is no error here: sleep relies on that, and other
        // callers check again afterwards and give a fuller message.
        if (!app_.game().run_until(seconds, done, [this] { flush_logs(); }) && !failure.empty())
            throw Failure(failure + " within " + format(seconds) + " s");
    }

    // The last archives the service sent are those of the installed maps with these titles, in
    // this order (and so the maps were installed in it: one download at a time).
    void expect_downloads(std::vector<std::string> const& titles) {
        // Read before the wait, so the maps named must already be installed when the step begins;
        // a missing title fails at once.
        auto maps = installed_maps(app_.levels());
        std::vector<std::string> expected;
        for (auto const& title : titles) {
            auto it = std::find_if(maps.begin(), maps.end(),
                                   [&](InstalledMap const& m) { return m.title == title; });
            if (it == maps.end()) throw Failure("no installed map \"" + title + "\"");
            expected.push_back(lower(it->hash));
        }
        auto matches = [&] {
            auto sent = archives_sent(app_.service().lines());
            // Only the end of the list is compared, so earlier downloads do not matter: c, a, b
            // sent matches a, b expected. The size check has to come first, or the subtraction
            // could point before the start of the list.
            return sent.size() >= expected.size() &&
                   std::equal(expected.begin(), expected.end(), sent.end() - expected.size());
        };
        // The service logs a download once it sent the whole archive; give the log a moment.
        until(5, matches, "");
        if (matches()) return;
        std::string sent;
        for (auto const& name : archives_sent(app_.service().lines())) {
            auto it = std::find_if(maps.begin(), maps.end(),
                                   [&](InstalledMap const& m) { return lower(m.hash) == name; });
            sent += (sent.empty() ? "" : ", ") +
                    (it != maps.end() ? "\"" + it->title + "\"" : name.substr(0, 8) + "…");
        }
        throw Failure("the service sent the archives of " + (sent.empty() ? "no map" : sent) +
                      ", in this order");
    }

    // Ends one level through the game and checks only that the game's Finish ran; what the mod
    // made of the play is left for later steps to check.
    void play(std::vector<std::string> const& words) {
        if (words.size() < 3)
            throw std::invalid_argument(
                "usage: play <map|first> <difficulty> <score> [practice] [party] [failed] "
                "[modifier]");
        auto maps = installed_maps(app_.levels());
        if (maps.empty()) throw Failure("no map is installed in " + app_.levels().string());
        Play level;
        if (words[0] == "first") {
            level.map = maps.front();
        } else {
            auto it = std::find_if(maps.begin(), maps.end(), [&](InstalledMap const& m) {
                // A hash prefix in either case or the exact title selects a map, and the first
                // match in the list wins: "ab" finds a hash that begins "AB12".
                return lower(m.hash).starts_with(lower(words[0])) || m.title == words[0];
            });
            if (it == maps.end()) throw Failure("no installed map \"" + words[0] + "\"");
            level.map = *it;
        }
        if (difficulty_value(words[1]) < 0)
            throw std::invalid_argument("difficulty: Easy, Normal, Hard, Expert or ExpertPlus");
        level.difficulty = words[1];
        auto score = parse_number(words[2]);
        if (!score || *score > 2147483647) throw std::invalid_argument("score: a whole number");
        level.score = static_cast<int>(*score);
        static std::map<std::string, bool Play::*> const options = {{"practice", &Play::practice},
                                                                    {"party", &Play::party},
                                                                    {"failed", &Play::failed},
                                                                    {"modifier", &Play::modifier}};
        for (std::size_t k = 3; k < words.size(); ++k) {
            auto option = options.find(words[k]);
            if (option == options.end())
                throw std::invalid_argument("play: unknown option " + words[k]);
            level.*option->second = true;
        }
        // finishes() runs on over all plays, so the check below is on the difference: neither no
        // call nor two calls pass.
        std::size_t before = app_.game().finishes();
        std::string played = app_.game().play(level);
        if (app_.game().finishes() != before + 1)
            throw Failure("the game's own Finish did not run exactly once");
        note("level ended: " + played);
    }

    void note(std::string const& text) { out_ << "    " << text << '\n'; }

    // A stream of its own writes 20 as "20"; out carries the fixed one-decimal format that
    // run_script sets, and std::to_string would write 20.000000.
    static std::string format(double seconds) {
        std::ostringstream s;
        s << seconds;
        return s.str();
    }

    App& app_;
    std::ostream& out_;
    std::size_t log_seen_ = 0, service_seen_ = 0, seen_rescans_ = 0;
};

// The screen as plain text lines (title, text areas, buttons in their rows, search field).
std::vector<std::string> screen_lines(Game& game) {
    std::vector<std::string> out{"== " + game.title() + " =="};
    int row = -1;  // the button row being written into out.back()
    for (auto const& widget : game.widgets()) {
        if (widget.kind == Widget::Button) {
            std::string cell = "[ " + utf8(widget.text) + " ]";
            // A button joins the line of the one before it only while the row number is the same;
            // a text area or search field between them resets row and so starts a new line.
            if (widget.row == row)
                out.back() += "  " + cell;
            else
                out.push_back(cell);
            row = widget.row;
            continue;
        }
        row = -1;
        if (widget.kind == Widget::Search) {
            out.push_back(utf8(widget.text) + ": [" + utf8(widget.value) + "]");
            continue;
        }
        out.push_back("-- text area " + std::to_string(widget.slot) + " --");
        for (auto const& wrapped : wrap(wide(widget.text), 200))
            out.push_back("   " + utf8(from_wide(wrapped)));
    }
    return out;
}

}  // namespace

// Returns 0 when the script passed, 1 when a step failed and 2 when the file cannot be read or a
// line cannot be split. Lines are split only as they are reached, so a malformed one stops the run
// after the steps before it have been carried out.
int run_script(App& app, std::filesystem::path const& file, std::ostream& out) {
    std::ifstream in(file);
    if (!in) {
        out << "cannot read the script " << file << '\n';
        return 2;
    }
    ScriptRunner runner(app, out);
    std::string text;
    int number = 0, steps = 0;
    while (std::getline(in, text)) {
        ++number;
        ScriptLine line;
        try {
            line = split_line(text);
        } catch (std::invalid_argument const& e) {
            out << file.filename().string() << ":" << number << ": " << e.what() << '\n';
            return 2;
        }
        if (line.verb.empty()) continue;
        ++steps;
        out << "[" << std::fixed << std::setprecision(1) << app.elapsed() << " s] " << text << '\n';
        try {
            runner.step(line);
            runner.flush_logs();
        } catch (std::exception const& e) {
            // The logs are printed first, so that what led to the failure stands above the FAILED
            // line.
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
