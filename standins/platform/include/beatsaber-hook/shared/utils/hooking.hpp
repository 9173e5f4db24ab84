// Stand-in for the hook library's hook declaration and installation, with the headset's
// shapes. MAKE_HOOK_FIND_VERBOSE(Name, methodExpr, ret, params...) declares the struct
// Hook_Name: the body hook_Name, the trampoline pointer Name that reaches the game's own code,
// getInfo() (evaluates methodExpr at every call; cache it yourself) and hook(), the code that
// is installed: a wrapper around the body that catches what the body throws, logs it, and
// rethrows a std::exception as a managed exception (anything else ends the process).
// INSTALL_HOOK(logger, Name) resolves the method, logs through `logger`, redirects the
// method's code to the wrapper, writes the trampoline and registers the hook with HookTracker;
// a missing method is logged and ends the process.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <exception>
#include <typeinfo>

#include "beatsaber-hook/shared/utils/hook-tracker.hpp"
#include "beatsaber-hook/shared/utils/il2cpp-utils.hpp"

namespace Hooking {

namespace detail {
// Redirects the method whose code is `addr` to `hook` and stores the original code's entry
// into `*trampoline`.
STANDIN_EXPORT void redirect(void* addr, void* hook, void** trampoline);
[[noreturn]] STANDIN_EXPORT void abort_process();
// The catch wrapper's log lines (the hook library's own logger on the headset).
STANDIN_EXPORT void log_caught(std::string const& message);
}  // namespace detail

template <typename L>
concept is_logger = requires(L& l) {
    l.info("");
    l.debug("");
    l.error("");
    l.warn("");
    l.critical("");
};

template <typename T>
concept is_findCall_hook = requires {
    { T::name() } -> std::same_as<char const*>;
    { T::trampoline() } -> std::same_as<typename T::funcType*>;
    { T::hook() } -> std::same_as<typename T::funcType>;
    { T::getInfo() } -> std::same_as<MethodInfo const*>;
};

template <auto Func, class T>
struct HookCatchWrapper;

template <auto Func, class R, class... TArgs>
struct HookCatchWrapper<Func, R (*)(TArgs...)> {
    static R wrapper(TArgs... args) {
        try {
            return Func(args...);
        } catch (std::exception const& error) {
            detail::log_caught(fmt::format("Uncaught C++ exception! type name: {}, what(): {}",
                                           typeid(error).name(), error.what()));
            ::il2cpp_utils::raise(error);
        } catch (...) {
            detail::log_caught("Uncaught, unknown C++ exception (not std::exception)");
            detail::abort_process();
        }
    }
};

template <typename T, typename L>
requires(is_findCall_hook<T>&& is_logger<L>) void InstallHook(L& logger) {
    MethodInfo const* info = T::getInfo();
    if (!info) {
        logger.critical("Attempting to install hook: {}, but method could not be found!",
                        T::name());
        detail::abort_process();
    }
    auto* addr = reinterpret_cast<void*>(info->methodPointer);
    logger.info("Installing hook: {} to offset: {}", T::name(), fmt::ptr(addr));
    HookInfo record(T::name(), addr, reinterpret_cast<void*>(T::hook()));
    detail::redirect(addr, reinterpret_cast<void*>(T::hook()),
                     reinterpret_cast<void**>(T::trampoline()));
    record.orig = reinterpret_cast<void const*>(*T::trampoline());
    HookTracker::AddHook(record);
}

}  // namespace Hooking

#define MAKE_HOOK_FIND_VERBOSE(name_, infoGet, retval, ...)                        \
    struct Hook_##name_ {                                                          \
        constexpr static char const* name() { return #name_; }                     \
        static MethodInfo const* getInfo() { return infoGet; }                     \
        using funcType = retval (*)(__VA_ARGS__);                                  \
        static funcType* trampoline() { return &name_; }                           \
        static inline retval (*name_)(__VA_ARGS__) = nullptr;                      \
        static funcType hook() {                                                   \
            return &::Hooking::HookCatchWrapper<&hook_##name_, funcType>::wrapper; \
        }                                                                          \
        static retval hook_##name_(__VA_ARGS__);                                   \
    };                                                                             \
    retval Hook_##name_::hook_##name_(__VA_ARGS__)

#define INSTALL_HOOK(logger, name) ::Hooking::InstallHook<Hook_##name>(logger);
