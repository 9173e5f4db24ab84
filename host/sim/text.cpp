/*
 * Converts between UTF-8, UTF-16 and wide text, splits script lines into words, wraps text and
 * reads a few values out of JSON. The conversions meet in code_points and append_utf16, so
 * malformed UTF-8 is handled in one place. Script steps go through split_line, whose words
 * parse_wait then interprets. The JSON functions share Parser, which builds a tree of Value; its
 * errors are exceptions that json_string and read_info catch, while those of split_line and
 * parse_wait reach the caller. No state is kept between calls.
 */
#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace sim {

std::string utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair and consumes its second unit. D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte tells the length and each further byte carries six bits: U+00B7
            // becomes C2 B7.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {
// Decodes UTF-8 into code points; a malformed sequence gives U+FFFD for its first byte.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the number of bytes that follow: 110 one, 1110 two,
        // 11110 three. A continuation byte in first place gives -1 and is malformed.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t c = extra == 0   ? b
                     : extra == 1 ? (b & 0x1F)
                     : extra == 2 ? (b & 0x0F)
                                  : (b & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            // Checked before the byte is used, so a sequence cut off by the end of the text is
            // never read past it.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                ok = false;
            else
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // still found. E2 82 at the end of the text gives two replacement characters.
            ++i;
            continue;
        }
        out += c;
        i += extra + 1;
    }
    return out;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        // Twenty bits remain and are split in halves: 0x1F600 leaves 0xF600, which gives D83D and
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}
}  // namespace

std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (char32_t c : code_points(text)) append_utf16(out, c);
    return out;
}

// The detour through UTF-8 joins surrogate pairs, so a character outside the basic plane becomes
// one wchar_t and counts as one column in wrap.
std::wstring wide(std::u16string_view text) {
    std::wstring out;
    for (char32_t c : code_points(utf8(text))) out += static_cast<wchar_t>(c);
    return out;
}

std::u16string from_wide(std::wstring_view text) {
    std::u16string out;
    for (wchar_t c : text) append_utf16(out, static_cast<char32_t>(c));
    return out;
}

Line split_line(std::string_view line) {
    Line out;
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    };
    skip_blanks();
    if (i == line.size() || line[i] == '#') return out;
    std::size_t verb_end = i;
    while (verb_end < line.size() && line[verb_end] != ' ' && line[verb_end] != '\t') ++verb_end;
    out.verb = std::string(line.substr(i, verb_end - i));
    i = verb_end;
    // Further blanks stay in rest but not in words: "say  hi" gives the rest " hi" and the word
    // "hi".
    if (i < line.size()) ++i;  // one separator belongs to the verb
    out.rest = std::string(line.substr(i));
    while (!out.rest.empty() && (out.rest.back() == '\r' || out.rest.back() == '\n'))
        out.rest.pop_back();
    for (;;) {
        skip_blanks();
        if (i >= line.size() || line[i] == '\n') break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            // Tells a closing quote from the end of the line, since both end the loop below. An
            // empty pair of quotes still yields an empty word.
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // Before other characters the backslash is kept, so \n inside quotes stays two
                // characters.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\'))
                    c = line[i++];
                word += c;
            }
            if (!closed) throw std::invalid_argument("unterminated quote");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n')
                word += line[i++];
        }
        out.words.push_back(std::move(word));
    }
    return out;
}

std::string unquote_rest(std::string_view rest) {
    if (rest.size() >= 2 && rest.front() == '"') {
        // split_line takes its first word as the verb, so a dummy verb goes in front. A rest such
        // as "a" b gives two words and is returned with its quotes; an unterminated quote throws.
        auto words = split_line("x " + std::string(rest)).words;
        if (words.size() == 1) return words[0];
    }
    return std::string(rest);
}

std::optional<double> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    // The whole text must be consumed, so "5s" is not a number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    // from_chars also takes exponents, "inf" and "nan"; this test refuses them, so "1e3" is no
    // number.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    return value;
}

// The words 1, Play, now, 5 give slot 1, fragment "Play now" and timeout 5. The words 1, 5 give
// the fragment "5" and leave the timeout at 0.
WaitArgs parse_wait(std::vector<std::string> const& words) {
    if (words.size() < 2) throw std::invalid_argument("wait takes a slot and a text fragment");
    WaitArgs out;
    auto slot = number(words[0]);
    // The range is tested before the cast, so the cast always fits; 1.5 fails because it differs
    // from 1.
    if (!slot || *slot > 2 || *slot != static_cast<int>(*slot))
        throw std::invalid_argument("wait: the slot is 0, 1 or 2");
    out.slot = static_cast<int>(*slot);
    std::size_t end = words.size();
    if (words.size() >= 3) {
        if (auto timeout = number(words.back())) {
            out.timeout = *timeout;
            --end;
        }
    }
    // Words are joined by single spaces, so a fragment that needs several spaces in a row must be
    // quoted.
    for (std::size_t k = 1; k < end; ++k) {
        if (k > 1) out.fragment += ' ';
        out.fragment += words[k];
    }
    if (out.fragment.empty()) throw std::invalid_argument("wait: empty text fragment");
    return out;
}

std::optional<std::u16string> link_code(std::u16string_view account_text) {
    constexpr std::u16string_view separator = u"   \u00B7   ";
    constexpr std::u16string_view page = u"/connect/";
    std::size_t start = 0;
    // For the last line end is the text's size, so start becomes size + 1 and the loop stops.
    while (start <= account_text.size()) {
        std::size_t end = account_text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = account_text.size();
        std::u16string_view line = account_text.substr(start, end - start);
        std::size_t sep = line.find(separator);
        // sep > 0 demands a code that is not empty. The first line that fits wins.
        if (sep != std::u16string_view::npos && sep > 0 && line.ends_with(page))
            return std::u16string(line.substr(0, sep));
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::wstring> wrap(std::wstring_view text, std::size_t width) {
    std::vector<std::wstring> out;
    // Cutting a long word into pieces of zero columns would never end.
    if (width == 0) return out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(L'\n', start);
        std::wstring_view para = text.substr(
            start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
        std::wstring line;
        std::size_t i = 0;
        bool any = false;
        while (i < para.size()) {
            // The next word with the spaces before it.
            std::size_t word_start = para.find_first_not_of(L' ', i);
            if (word_start == std::wstring_view::npos) break;
            std::size_t word_end = para.find(L' ', word_start);
            if (word_end == std::wstring_view::npos) word_end = para.size();
            std::wstring_view spaces = para.substr(i, word_start - i);
            std::wstring_view word = para.substr(word_start, word_end - word_start);
            // Spaces count only when the word stays on the line. At width 5, "aa bb cc" fills "aa
            // bb" with 2 + 1 + 2 columns; "cc" would need 8, so it starts a new line without its
            // space.
            if (line.size() + spaces.size() + word.size() <= width) {
                line += spaces;
                line += word;
            } else {
                if (!line.empty()) out.push_back(std::move(line));
                // A moved-from string has no specified content, so it is cleared before reuse.
                line.clear();
                // At width 4, "abcdefghij" gives "abcd" and "efgh", and "ij" stays open for the
                // next words. A piece of exactly the width is not cut, so no empty line arises.
                while (word.size() > width) {
                    out.emplace_back(word.substr(0, width));
                    word.remove_prefix(width);
                }
                line = word;
            }
            any = true;
            i = word_end;
        }
        // An empty paragraph keeps its line: "a\n\nb" gives three lines, the middle one empty.
        if (any || para.empty() || !line.empty()) out.push_back(std::move(line));
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return out;
}

// ---- A small JSON reader, enough for Info.dat and the session file --------------------------

namespace {

// One node of the parsed tree; kind tells which of the other fields carry its content.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;  // String: the unescaped value; Number, Bool: as written
    std::vector<Value> items;
    // Object members as two parallel lists: a pair would need Value to be complete here.
    std::vector<std::string> keys;
    std::vector<Value> members;

    // The first of duplicate keys wins, and a value that is not an object has no keys and gives
    // null. The pointer is valid only while this Value is neither changed nor destroyed.
    Value const* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &members[i];
        return nullptr;
    }
};

// Recursive descent over in, with i as the next unread byte. Any error throws through fail, after
// which the parser is not used again.
struct Parser {
    std::string_view in;
    std::size_t i = 0;
    int depth = 0;

    [[noreturn]] void fail() { throw std::invalid_argument("malformed JSON"); }
    void blanks() {
        while (i < in.size() && (in[i] == ' ' || in[i] == '\t' || in[i] == '\n' || in[i] == '\r'))
            ++i;
    }
    // Skips blanks and guarantees that a byte is left, so callers may step over it with ++i.
    char peek() {
        blanks();
        if (i >= in.size()) fail();
        return in[i];
    }
    void expect(char c) {
        if (peek() != c) fail();
        ++i;
    }
    // Takes exactly four digits of either case: "00B7" gives 11 * 16 + 7 = 183.
    unsigned hex4() {
        if (i + 4 > in.size()) fail();
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i++];
            v = v * 16 + (c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : (fail(), 0));
        }
        return v;
    }
    // Only the opening quote may have blanks before it; after that bytes are read directly, so
    // blanks inside the string are kept.
    std::string string() {
        expect('"');
        std::u16string units;  // escapes may give surrogate pairs; collect as UTF-16
        std::string raw;
        auto flush = [&] {
            units += utf16(raw);
            raw.clear();
        };
        for (;;) {
            if (i >= in.size()) fail();
            char c = in[i++];
            if (c == '"') break;
            if (c != '\\') {
                raw += c;
                continue;
            }
            if (i >= in.size()) fail();
            char e = in[i++];
            switch (e) {
                case 'n':
                    raw += '\n';
                    break;
                case 't':
                    raw += '\t';
                    break;
                case 'r':
                    raw += '\r';
                    break;
                case 'b':
                    raw += '\b';
                    break;
                case 'f':
                    raw += '\f';
                    break;
                case 'u':
                    // Raw bytes collected so far must go into units first, or the escaped
                    // character would come before them.
                    flush();
                    units += static_cast<char16_t>(hex4());
                    break;
                default:
                    // Covers the quote, the backslash and the slash, which stand for themselves.
                    raw += e;
            }
        }
        flush();
        return utf8(units);
    }
    Value value() {
        // Bounds the recursion and so the stack. The innermost value counts too: a number inside
        // 63 arrays passes, inside 64 it fails.
        if (++depth > 64) fail();
        Value v;
        char c = peek();
        if (c == '{') {
            v.kind = Value::Object;
            ++i;
            if (peek() == '}') {
                ++i;
            } else {
                for (;;) {
                    std::string key = string();
                    expect(':');
                    Value member = value();
                    // Both lists grow together, so a key and its value always have the same index.
                    v.keys.push_back(std::move(key));
                    v.members.push_back(std::move(member));
                    if (peek() == ',') {
                        ++i;
                        continue;
                    }
                    expect('}');
                    break;
                }
            }
        } else if (c == '[') {
            v.kind = Value::Array;
            ++i;
            if (peek() == ']') {
                ++i;
            } else {
                for (;;) {
                    v.items.push_back(value());
                    if (peek() == ',') {
                        ++i;
                        continue;
                    }
                    expect(']');
                    break;
                }
            }
        } else if (c == '"') {
            v.kind = Value::String;
            v.text = string();
        } else {
            // A bare word runs up to the next delimiter and is kept as text, without conversion to
            // a number. An empty one, as after the comma in "[1,]", is an error.
            std::size_t start = i;
            while (i < in.size() &&
                   std::string_view(",}] \t\r\n").find(in[i]) == std::string_view::npos)
                ++i;
            v.text = std::string(in.substr(start, i - start));
            if (v.text == "null")
                v.kind = Value::Null;
            else if (v.text == "true" || v.text == "false")
                v.kind = Value::Bool;
            else if (!v.text.empty())
                v.kind = Value::Number;
            else
                fail();
        }
        --depth;
        return v;
    }
};

Value parse(std::string_view json) {
    Parser p{json};
    Value v = p.value();
    p.blanks();
    // Anything but blanks after the first value makes the whole text malformed.
    if (p.i != json.size()) p.fail();
    return v;
}

// A missing member and one of another kind both give an empty string.
std::string string_member(Value const& object, std::string_view key) {
    Value const* v = object.member(key);
    return v && v->kind == Value::String ? v->text : std::string();
}

}  // namespace

// Looks only at the members of the outermost object. Malformed JSON gives nothing, just like an
// absent key.
std::optional<std::string> json_string(std::string_view json, std::string_view key) {
    try {
        Value v = parse(json);
        Value const* m = v.member(key);
        if (m && m->kind == Value::String) return m->text;
    } catch (std::invalid_argument const&) {
    }
    return std::nullopt;
}

void read_info(std::string_view info, InstalledMap& map) {
    Value root;
    try {
        root = parse(info);
    } catch (std::invalid_argument const&) {
        // A malformed text leaves map untouched, so installed_maps still lists the folder with its
        // hash but without a title.
        return;
    }
    map.title = string_member(root, "_songName");
    map.artist = string_member(root, "_songAuthorName");
    if (Value const* sets = root.member("_difficultyBeatmapSets");
        sets && sets->kind == Value::Array) {
        for (auto const& set : sets->items) {
            if (string_member(set, "_beatmapCharacteristicName") != "Standard") continue;
            Value const* beatmaps = set.member("_difficultyBeatmaps");
            if (!beatmaps || beatmaps->kind != Value::Array) continue;
            for (auto const& beatmap : beatmaps->items) {
                std::string name = string_member(beatmap, "_difficulty");
                // Names are appended, so map should come in with an empty list.
                if (!name.empty()) map.difficulties.push_back(name);
            }
        }
    }
}

std::vector<InstalledMap> installed_maps(std::filesystem::path const& levels) {
    std::vector<InstalledMap> out;
    std::error_code error;
    // With the error code a missing levels folder gives an empty range, and so an empty result,
    // instead of an exception.
    for (auto const& entry : std::filesystem::directory_iterator(levels, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("Quilora-") || !entry.is_directory(error)) continue;
        std::ifstream file(entry.path() / "Info.dat", std::ios::binary);
        if (!file) continue;
        std::stringstream content;
        content << file.rdbuf();
        InstalledMap map;
        map.folder = entry.path();
        // "Quilora-" has 8 characters, so "Quilora-ab12" gives "ab12".
        map.hash = name.substr(8);
        read_info(content.str(), map);
        out.push_back(std::move(map));
    }
    // Directory iteration has no defined order; sorting makes the list the same on each call.
    std::sort(out.begin(), out.end(), [](auto const& a, auto const& b) {
        return a.folder.filename() < b.folder.filename();
    });
    return out;
}

}  // namespace sim
