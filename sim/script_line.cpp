/*
 * Cuts a script line into a verb, its words and the raw rest, and turns words into typed
 * arguments. split_line makes one pass with a single cursor; unquote_rest runs it again on a rest,
 * and parse_wait takes its words and reads numbers through parse_number. Bad quotes and bad wait
 * arguments throw std::invalid_argument, while parse_number returns nothing and leaves the
 * decision to its caller.
 */
#include "script_line.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace sim {

ScriptLine split_line(std::string_view line) {
    constexpr std::string_view blanks = " \t\r";
    ScriptLine out;
    std::size_t i = line.find_first_not_of(blanks);
    if (i == std::string_view::npos || line[i] == '#') return out;
    std::size_t verb_end = std::min(line.find_first_of(" \t", i), line.size());
    out.verb = line.substr(i, verb_end - i);
    // Further blanks stay in the rest: a verb followed by two spaces and "hi" gives the rest "
    // hi".
    i = std::min(verb_end + 1, line.size());  // one separator belongs to the verb
    out.rest = line.substr(i);
    while (!out.rest.empty() && (out.rest.back() == '\r' || out.rest.back() == '\n'))
        out.rest.pop_back();
    while ((i = line.find_first_not_of(blanks, i)) != std::string_view::npos && line[i] != '\n') {
        std::string word;
        if (line[i] != '"') {
            std::size_t end = std::min(line.find_first_of(" \t\r\n", i), line.size());
            word = line.substr(i, end - i);
            i = end;
        } else {
            for (++i;;) {
                if (i >= line.size()) throw std::invalid_argument("unterminated quote");
                char c = line[i++];
                if (c == '"') break;
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\'))
                    c = line[i++];
                word += c;
            }
        }
        out.words.push_back(std::move(word));
    }
    return out;
}

std::string unquote_rest(std::string_view rest) {
    if (rest.size() >= 2 && rest.front() == '"') {
        // The x takes the verb's place, so the whole rest is read as words. "a b" is one word and
        // loses its quotes; "a" b is two and comes back as written.
        auto words = split_line("x " + std::string(rest)).words;
        if (words.size() == 1) return words[0];
    }
    return std::string(rest);
}

std::optional<double> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    // from_chars also accepts forms such as 1e5, inf and -0, which this check turns away.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    return value;
}

WaitArgs parse_wait(std::vector<std::string> const& words) {
    if (words.size() < 2) throw std::invalid_argument("wait takes a slot and a text fragment");
    WaitArgs out;
    auto slot = parse_number(words[0]);
    if (!slot || *slot > 2 || *slot != static_cast<int>(*slot))
        throw std::invalid_argument("wait: the slot is 0, 1 or 2");
    out.slot = static_cast<int>(*slot);
    std::size_t end = words.size();
    // With only two words the last one is the fragment even if it is a number: 1 5 looks for the
    // text 5, while 1 Hello world 5 gives "Hello world" and a timeout of 5.
    if (words.size() >= 3) {
        if (auto timeout = parse_number(words.back())) {
            out.timeout = *timeout;
            --end;
        }
    }
    for (std::size_t k = 1; k < end; ++k) {
        if (k > 1) out.fragment += ' ';
        out.fragment += words[k];
    }
    if (out.fragment.empty()) throw std::invalid_argument("wait: empty text fragment");
    return out;
}

}  // namespace sim
