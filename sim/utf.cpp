/*
 * Converts text between UTF-8, UTF-16 and wide characters, handing the UTF-8 work to the runtime
 * and doing the surrogate arithmetic for wide characters here.
 */
#include "utf.hpp"

#include "hostplatform/runtime.hpp"

namespace sim {

// The stand-in runtime converts the game's texts; the simulator uses the same conversions.
std::string utf8(std::u16string_view text) { return hostplatform::runtime::to_utf8(text); }

std::u16string utf16(std::string_view text) { return hostplatform::runtime::from_utf8(text); }

std::wstring wide(std::u16string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        bool high = c >= 0xD800 && c < 0xDC00;
        // The bounds test comes first, so a high surrogate ending the text is never paired. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i skips the low half.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // Keeps code points above 0xFFFF whole only where wchar_t has 32 bits.
        out += static_cast<wchar_t>(c);
    }
    return out;
}

std::u16string from_wide(std::wstring_view text) {
    std::u16string out;
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // Splits the 20 bits left after subtracting 0x10000: 0x1F600 leaves 0xF600, giving D83D
        // then DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace sim
