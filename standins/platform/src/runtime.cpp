// The simulated game's runtime: managed texts, GC roots and the class registry.
#include "hostplatform/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "hostplatform/events.hpp"
#include "hostplatform/game.hpp"

namespace hostplatform::game {
void register_classes(std::vector<Il2CppClass*>& classes);  // game.cpp
}

namespace hostplatform::runtime {
namespace {
std::mutex roots_mutex;
// Number of add_root calls not yet undone, by object; an object without an entry has none.
std::unordered_map<void const*, int> roots;
bool is_initialized = false;
// Filled by initialize; until then class and method lookups find nothing.
std::vector<Il2CppClass*> classes;
std::mutex icalls_mutex;
// std::less<> lets find take a string_view without building a std::string.
std::map<std::string, Il2CppMethodPointer, std::less<>> icalls;
}  // namespace

void null_text_read() {
    std::fprintf(stderr,
                 "stand-in runtime: a null managed text was converted to a C++ text "
                 "(the headset reads through a null pointer here)\n");
    std::fflush(stderr);
    std::abort();
}

// Registering a name again replaces its code.
void register_icall(std::string_view name, Il2CppMethodPointer code) {
    std::lock_guard lock(icalls_mutex);
    icalls[std::string(name)] = code;
}

Il2CppMethodPointer find_icall(std::string_view name) {
    std::lock_guard lock(icalls_mutex);
    auto it = icalls.find(name);
    return it == icalls.end() ? nullptr : it->second;
}

// Compares the current pointers, so after Hooking::detail::redirect a method is found by its hook
// and no longer by its old code. If several methods share the code, the first one registered wins.
MethodInfo* find_method_by_code(void const* code) {
    for (auto* klass : classes)
        for (auto* method : klass->methods)
            if (reinterpret_cast<void const*>(method->methodPointer) == code) return method;
    return nullptr;
}

Il2CppString* new_string(std::u16string_view chars) {
    auto* s = new Il2CppString();
    s->chars = chars;
    return s;
}

Il2CppString* new_string_utf8(std::string_view utf8) { return new_string(from_utf8(utf8)); }

// Reads the lead byte for the length and the top bits, then adds 6 bits for each continuation
// byte. E2 82 AC gives 2, then 0x82, then 0x20AC, the euro sign. A malformed byte becomes U+FFFD
// instead of failing the call.
std::u16string from_utf8(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c, extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Ensures that utf8[i + k] below stays inside the text.
        if (i + extra >= utf8.size()) {  // truncated sequence
            out.push_back(u'\uFFFD');
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Skips only the lead byte, so the byte that broke the sequence is read afresh: C3 28
            // gives U+FFFD and then "(".
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: 0x1F3B5 less 0x10000 is 0xF3B5, whose
            // upper part 0x3C gives D83C and whose lower ten bits 0x3B5 give DFB5.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The reverse of from_utf8 for well-formed text. A surrogate without its partner becomes U+FFFD,
// since UTF-8 has no form for it.
std::string to_utf8(std::u16string_view chars) {
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t cp = chars[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] < 0xE000) {
            // Joins a pair: D83C DFB5 gives 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5. The extra ++i
            // skips the low half, which has been used here.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Roots are counted, so an object added twice stays a root until it has been removed twice.
void add_root(void const* object) {
    std::lock_guard lock(roots_mutex);
    ++roots[object];
}

void remove_root(void const* object) {
    std::lock_guard lock(roots_mutex);
    auto it = roots.find(object);
    // Removing an object that is not a root does nothing, so the count cannot go below zero. The
    // entry is erased at zero, which keeps the map to live roots.
    if (it != roots.end() && --it->second == 0) roots.erase(it);
}

int root_count(void const* object) {
    std::lock_guard lock(roots_mutex);
    auto it = roots.find(object);
    return it == roots.end() ? 0 : it->second;
}

bool initialized() { return is_initialized; }

void initialize() {
    if (is_initialized) return;
    // Set before the classes are registered, so a nested call from there returns at once and does
    // not register them twice.
    is_initialized = true;
    hostplatform::game::register_classes(classes);
    hostplatform::events::record("runtime initialized");
}

// Both the namespace and the name have to match exactly; returns null if no class does.
Il2CppClass* find_class(std::string_view namespaze, std::string_view name) {
    for (auto* klass : classes)
        if (klass->namespaze == namespaze && klass->name == name) return klass;
    return nullptr;
}

}  // namespace hostplatform::runtime
