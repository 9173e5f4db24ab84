// Text helpers of the simulator that touch neither the game nor the terminal: UTF conversions,
// the script's word splitting, reading a linking code off the account text, word wrapping and
// the few values read from an installed map's Info.dat.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);
std::wstring wide(std::u16string_view text);
std::u16string from_wide(std::wstring_view text);

// One line of a script: the step's name, its words (double quotes keep spaces; inside them a
// backslash escapes a quote or a backslash) and the raw text after the name. Throws
// std::invalid_argument on an unterminated quote.
struct Line {
    std::string verb;
    std::vector<std::string> words;
    std::string rest;
};
// Empty verb: a blank line or a comment (# ...).
Line split_line(std::string_view line);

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
std::optional<double> number(std::string_view text);

// The linking code shown in the account text: the line that ends in "<host>/connect/" holds
// the code before its "   ·   " separator.
std::optional<std::u16string> link_code(std::u16string_view account_text);

// Splits `text` into lines at line feeds and wraps each at spaces to at most `width` columns
// (a word longer than the width is cut). Every character counts as one column.
std::vector<std::wstring> wrap(std::wstring_view text, std::size_t width);

// What the simulator shows of an installed map folder "Quilora-<hash>".
struct InstalledMap {
    std::filesystem::path folder;
    std::string hash;  // from the folder name
    std::string title, artist;
    std::vector<std::string> difficulties;  // of the Standard characteristic, in file order
};
// Reads the installed maps of a custom-levels folder, sorted by folder name; folders without
// an Info.dat or with another name are skipped.
std::vector<InstalledMap> installed_maps(std::filesystem::path const& levels);
// Reads the values above from an Info.dat text.
void read_info(std::string_view info, InstalledMap& map);

// The string value of the first "key": "value" pair in a JSON text, unescaped; nothing when
// the key is absent or its value is not a string.
std::optional<std::string> json_string(std::string_view json, std::string_view key);

}  // namespace sim
