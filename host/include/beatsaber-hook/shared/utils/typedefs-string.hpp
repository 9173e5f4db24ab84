// Stand-in for the hook library's managed-text wrapper StringW.
#pragma once

#include <string>
#include <string_view>

#include "beatsaber-hook/shared/utils/typedefs.h"

// Holds a bare pointer: copying the wrapper shares the same managed text, and nothing here
// registers it as a root, which is what SafePtr does. Each constructor that takes characters
// creates a new managed text.
struct StringW {
    StringW() = default;
    StringW(std::nullptr_t) {}
    StringW(Il2CppString* s) : inst(s) {}
    StringW(char const* utf8) : inst(standin::runtime::new_string_utf8(utf8)) {}
    StringW(std::string_view utf8) : inst(standin::runtime::new_string_utf8(utf8)) {}
    StringW(std::string const& utf8) : inst(standin::runtime::new_string_utf8(utf8)) {}
    StringW(std::u16string_view utf16) : inst(standin::runtime::new_string(utf16)) {}
    StringW(std::u16string const& utf16) : inst(standin::runtime::new_string(utf16)) {}

    [[nodiscard]] Il2CppString* convert() const { return inst; }
    [[nodiscard]] bool is_null() const { return inst == nullptr; }
    explicit operator bool() const { return inst != nullptr; }

    // The code units; a missing text has none.
    operator std::u16string_view() const { return inst ? std::u16string_view(inst->chars) : u""; }
    // Returns a copy that outlives the managed text, unlike the view above, which points into it.
    operator std::u16string() const { return inst ? inst->chars : std::u16string(); }
    operator std::string() const { return inst ? standin::runtime::to_utf8(inst->chars) : ""; }

    // Whole-text equality with a UTF-8 text; a missing text equals nothing.
    bool operator==(std::string_view utf8) const {
        // The null test comes first, so a missing text differs even from an empty one. The stored
        // text is converted to UTF-8 for each comparison.
        return inst && standin::runtime::to_utf8(inst->chars) == utf8;
    }
    bool operator==(char const* utf8) const { return *this == std::string_view(utf8); }

  private:
    Il2CppString* inst = nullptr;
};
