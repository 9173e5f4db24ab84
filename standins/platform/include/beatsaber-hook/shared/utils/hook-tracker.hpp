// Stand-in for the hook library's record of installed hooks, with the headset's shapes: a
// HookInfo holds the hook's name, the hooked code (destination), the code that runs instead
// (named trampoline there: the hook's catch wrapper), the trampoline that reaches the original
// code (orig) and the first six instructions of the hooked code as they were before.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "beatsaber-hook/shared/utils/typedefs.h"

struct HookInfo {
    std::string const name;
    void const* destination;
    void const* trampoline;
    void const* orig = nullptr;
    std::array<std::uint32_t, 6> original_data{};
    HookInfo(std::string_view name_, void* dst, void* src)
        : name(name_), destination(dst), trampoline(src) {
        std::copy_n(reinterpret_cast<std::uint32_t const*>(dst), original_data.size(),
                    original_data.begin());
    }
};

struct HookTracker {
    STANDIN_EXPORT static void AddHook(HookInfo info) noexcept;
    // Every hook by the code it hooks.
    STANDIN_EXPORT static std::unordered_map<void const*, std::list<HookInfo>> const*
    GetHooks() noexcept;
};
