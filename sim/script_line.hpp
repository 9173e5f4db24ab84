// The words of a script line: how the script runner reads its steps and their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One line of a script: the step's name, its words (double quotes keep spaces; inside them a
// backslash escapes a quote or a backslash) and the raw text after the name. Throws
// std::invalid_argument on an unterminated quote.
struct ScriptLine {
    std::string verb;
    std::vector<std::string> words;
    std::string rest;
};
// Empty verb: a blank line or a comment (# ...).
ScriptLine split_line(std::string_view line);

// The text that a step means by its rest: a quoted rest without its quotes, else as written.
std::string unquote_rest(std::string_view rest);

// The arguments of "wait <slot> <fragment> [timeout]": an unquoted fragment may have several
// words; a last word that is a number is the timeout when a fragment is left before it.
struct WaitArgs {
    int slot = 0;
    std::string fragment;
    double timeout = 0;  // 0: the default
};
WaitArgs parse_wait(std::vector<std::string> const& words);

// Parses a non-negative decimal number ("5", "2.5"); nothing for anything else.
std::optional<double> parse_number(std::string_view text);

}  // namespace sim
