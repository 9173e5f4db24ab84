// The simulator's text conversions: UTF-8 for its own texts and the log, UTF-16 for the game's
// texts, wide characters for the terminal. A malformed sequence or a lone surrogate becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace sim {

std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);
std::wstring wide(std::u16string_view text);
std::u16string from_wide(std::wstring_view text);

}  // namespace sim
