// Stand-in hook library: runtime start, class and method lookup, internal calls, hook
// installation and the record of installed hooks.
#include "beatsaber-hook/shared/utils/hooking.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "hostplatform/events.hpp"

// Has to run before GetClassFromName, which aborts otherwise. Repeated calls register the classes
// only once, but each one leaves an event.
void il2cpp_functions::Init() {
    hostplatform::runtime::initialize();
    hostplatform::events::record("il2cpp_functions::Init");
}

// The result points into the class object itself, so it is valid as long as the class is.
Il2CppType const* il2cpp_functions::class_get_type(Il2CppClass* klass) {
    return klass ? &klass->byval_arg : nullptr;
}

Il2CppMethodPointer il2cpp_functions::resolve_icall(char const* name) {
    return name ? hostplatform::runtime::find_icall(name) : nullptr;
}

namespace il2cpp_utils {

Il2CppClass* GetClassFromName(std::string_view namespaze, std::string_view name) {
    if (!hostplatform::runtime::initialized()) {
        std::fprintf(stderr, "class lookup before il2cpp_functions::Init()\n");
        std::abort();
    }
    return hostplatform::runtime::find_class(namespaze, name);
}

namespace detail {
// Looks only at the methods listed in klass itself. A method matches if its name, parameter count
// and each parameter's class agree; a null argument type matches nothing. Any generic argument
// gives null.
MethodInfo const* find_method(Il2CppClass const* klass, std::string_view name,
                              std::span<Il2CppClass const* const> genTypes,
                              std::span<Il2CppType const* const> argTypes) {
    if (!klass || !genTypes.empty()) return nullptr;
    MethodInfo const* found = nullptr;
    for (auto const* method : klass->methods) {
        if (method->name != name || method->parameters.size() != argTypes.size()) continue;
        bool same = true;
        // Types are compared by the class they point to, so two distinct Il2CppType objects for
        // one class count as equal.
        for (std::size_t i = 0; i < argTypes.size(); ++i)
            same = same && argTypes[i] && method->parameters[i]->klass == argTypes[i]->klass;
        if (!same) continue;
        if (found) return nullptr;  // ambiguous
        found = method;
    }
    return found;
}
}  // namespace detail

}  // namespace il2cpp_utils

namespace {
std::mutex hooks_mutex;
std::unordered_map<void const*, std::list<HookInfo>> hooks;
}  // namespace

// Hooks are grouped by destination and keep their order of installation within a group. The name
// is read from the stored entry, since info has been moved from by then.
void HookTracker::AddHook(HookInfo info) noexcept {
    std::lock_guard lock(hooks_mutex);
    auto& list = hooks[info.destination];
    list.push_back(std::move(info));
    hostplatform::events::record("hook installed " + list.back().name);
}

std::unordered_map<void const*, std::list<HookInfo>> const* HookTracker::GetHooks() noexcept {
    return &hooks;
}

namespace Hooking::detail {

// Hooks by swapping the pointer in the method's record; the machine code at addr stays as it is.
// That is why the trampoline can simply be addr: calling it runs the previous code. Afterwards
// find_method_by_code finds this method under the hook's address.
void redirect(void* addr, void* hook, void** trampoline) {
    MethodInfo* method = hostplatform::runtime::find_method_by_code(addr);
    if (!method) {
        std::fprintf(stderr, "stand-in hook library: no method has its code at %p\n", addr);
        abort_process();
    }
    *trampoline = addr;
    method->methodPointer = reinterpret_cast<Il2CppMethodPointer>(hook);
}

// std::abort need not flush stdio buffers, so both streams are flushed first to keep the last
// messages.
void abort_process() {
    hostplatform::events::record("abort");
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}

void log_caught(std::string const& message) {
    std::fprintf(stderr, "beatsaber-hook: Caught in mod: %s\n", message.c_str());
    hostplatform::events::record("hook caught: " + message);
}

}  // namespace Hooking::detail
