// Stand-in for the hook library's hook declaration and installation. A hook declared with
// MAKE_HOOK_FIND_VERBOSE(Name, methodExpr, ret, params...) is a struct Hook_Name whose body is
// hook_Name and whose trampoline pointer Name reaches the game's own code of the method.
// INSTALL_HOOK(logger, Name) resolves the method once, logs through `logger`, redirects the
// method's code to the body, writes the trampoline and registers the hook with HookTracker;
// a missing method is logged and ends the process.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "beatsaber-hook/shared/utils/il2cpp-utils.hpp"

struct HookInfo {
    std::string name;
    void const* target = nullptr;       // the method's code before the redirection
    void const* destination = nullptr;  // the hook body
    void* trampoline = nullptr;         // where the trampoline pointer lives
    std::vector<std::uint8_t> original_instructions;
};

namespace HookTracker {
STANDIN_EXPORT void AddHook(HookInfo info);
STANDIN_EXPORT std::vector<HookInfo> GetHooks();
}  // namespace HookTracker

namespace Hooking {
namespace detail {
// Redirects `method` to `hook`, stores the old code pointer into `*trampoline` and registers
// the hook. Returns the address of the redirected code.
STANDIN_EXPORT void install(MethodInfo const* method, void const* hook, void** trampoline,
                            std::string_view name);
[[noreturn]] STANDIN_EXPORT void abort_process();
}  // namespace detail

template <typename Hook, typename Logger>
void InstallHook(Logger const& logger) {
    MethodInfo const* method = Hook::getInfo();
    if (!method) {
        logger.critical("Attempting to install hook: {}, but method could not be found!",
                        Hook::name());
        detail::abort_process();
    }
    logger.info("Installing hook: {} to offset: {}", Hook::name(),
                fmt::ptr(reinterpret_cast<void const*>(method->methodPointer)));
    detail::install(method, reinterpret_cast<void const*>(Hook::hook()),
                    reinterpret_cast<void**>(Hook::trampoline()), Hook::name());
}
}  // namespace Hooking

#define MAKE_HOOK_FIND_VERBOSE(name_, infoGet, retval, ...)    \
    struct Hook_##name_ {                                      \
        using funcType = retval (*)(__VA_ARGS__);              \
        static constexpr char const* name() { return #name_; } \
        static MethodInfo const* getInfo() {                   \
            static MethodInfo const* const info = (infoGet);   \
            return info;                                       \
        }                                                      \
        static inline funcType name_ = nullptr;                \
        static funcType* trampoline() { return &name_; }       \
        static retval hook_##name_(__VA_ARGS__);               \
        static funcType hook() { return &hook_##name_; }       \
    };                                                         \
    retval Hook_##name_::hook_##name_(__VA_ARGS__)

#define INSTALL_HOOK(logger, name_) ::Hooking::InstallHook<Hook_##name_>(logger)
