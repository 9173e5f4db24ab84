// Stand-in for the hook library's managed-text wrapper StringW: one pointer to a managed text,
// possibly null. As on the headset, converting a null text to a C++ text (UTF-8, UTF-16 or a
// view) reads through the null pointer; here that ends the process with a message instead of
// a crash, so a test that lets it happen fails loudly. Test the wrapper (it converts to bool)
// before converting. Comparing a null text with a C++ text gives false.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "beatsaber-hook/shared/utils/typedefs.h"

template <typename Ptr>
struct StringWrapper {
    template <class T>
    requires(!std::is_convertible_v<T, Il2CppString*> &&
             (std::is_constructible_v<std::u16string_view, T> ||
              std::is_constructible_v<std::string_view, T>)) StringWrapper(T str)
    noexcept : inst(allocate(str)) {}
    constexpr StringWrapper(Il2CppString* ins) noexcept : inst(ins) {}
    constexpr StringWrapper(std::nullptr_t) noexcept : inst(nullptr) {}
    constexpr StringWrapper() noexcept : inst(nullptr) {}

    [[nodiscard]] constexpr void* convert() const noexcept { return inst; }
    constexpr operator Il2CppString*() const noexcept { return inst; }
    constexpr operator bool() const noexcept { return inst != nullptr; }
    constexpr bool operator==(std::nullptr_t) const noexcept { return inst == nullptr; }

    template <typename T>
    requires(std::is_constructible_v<std::u16string_view, T> ||
             std::is_constructible_v<std::string_view, T>) bool
    operator==(T const& rhs) const noexcept {
        if (!inst) return false;
        if constexpr (std::is_constructible_v<std::u16string_view, T>)
            return inst->chars == std::u16string_view(rhs);
        else
            return hostplatform::runtime::to_utf8(inst->chars) == std::string_view(rhs);
    }

    operator std::string() const { return hostplatform::runtime::to_utf8(chars()); }
    operator std::u16string() const { return std::u16string(chars()); }
    operator std::u16string_view() const { return chars(); }

  private:
    template <class T>
    static Il2CppString* allocate(T const& str) {
        if constexpr (std::is_constructible_v<std::u16string_view, T>)
            return hostplatform::runtime::new_string(std::u16string_view(str));
        else
            return hostplatform::runtime::new_string_utf8(std::string_view(str));
    }
    [[nodiscard]] std::u16string_view chars() const {
        if (!inst) hostplatform::runtime::null_text_read();
        return inst->chars;
    }
    Il2CppString* inst;
};

using StringW = StringWrapper<Il2CppString*>;
static_assert(sizeof(StringW) == sizeof(void*));
