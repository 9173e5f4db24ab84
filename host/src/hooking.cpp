// Stand-in hook library: runtime start, class and method lookup, hook installation.
#include "beatsaber-hook/shared/utils/hooking.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "standin/events.hpp"

namespace il2cpp_functions {
void Init() {
    standin::runtime::initialize();
    standin::events::record("il2cpp_functions::Init");
}
Il2CppType const* class_get_type(Il2CppClass* klass) { return klass ? &klass->byval_arg : nullptr; }
}  // namespace il2cpp_functions

namespace il2cpp_utils {

Il2CppClass* GetClassFromName(std::string_view namespaze, std::string_view name) {
    // A lookup made before Init ends the process instead of returning null, so a wrong start-up
    // order cannot pass for a missing class.
    if (!standin::runtime::initialized()) {
        std::fprintf(stderr, "class lookup before il2cpp_functions::Init()\n");
        std::abort();
    }
    return standin::runtime::find_class(namespaze, name);
}

// Matches on the exact name, the parameter count and the identity of each parameter's class. Null
// covers a null class, any generic arguments, no match, and two or more matches.
MethodInfo const* FindMethod(Il2CppClass* klass, std::string_view name,
                             std::vector<Il2CppClass const*> const& genTypes,
                             std::vector<Il2CppType const*> const& argTypes) {
    if (!klass || !genTypes.empty()) return nullptr;
    MethodInfo const* found = nullptr;
    for (auto const* method : klass->methods) {
        if (method->name != name || method->parameters.size() != argTypes.size()) continue;
        // With no parameters the loop is skipped and the name alone decides; a null entry in
        // argTypes matches nothing.
        bool same = true;
        for (std::size_t i = 0; i < argTypes.size(); ++i)
            same = same && argTypes[i] && method->parameters[i]->klass == argTypes[i]->klass;
        if (!same) continue;
        if (found) return nullptr;  // ambiguous
        found = method;
    }
    return found;
}

}  // namespace il2cpp_utils

namespace {
std::mutex hooks_mutex;
std::vector<HookInfo> hooks;
}  // namespace

namespace HookTracker {
void AddHook(HookInfo info) {
    std::lock_guard lock(hooks_mutex);
    hooks.push_back(std::move(info));
}
std::vector<HookInfo> GetHooks() {
    std::lock_guard lock(hooks_mutex);
    // The copy is made under the lock, so callers can walk it while other hooks are added.
    return hooks;
}
}  // namespace HookTracker

namespace Hooking::detail {

// Redirects by swapping the method's pointer; its code is not patched. Hooking one method twice
// chains: the second trampoline holds the first hook. The method must not be null.
void install(MethodInfo const* method, void const* hook, void** trampoline, std::string_view name) {
    auto* target = const_cast<MethodInfo*>(method);
    void const* code = reinterpret_cast<void const*>(target->methodPointer);
    HookInfo info;
    info.name = std::string(name);
    info.target = code;
    info.destination = hook;
    info.trampoline = trampoline;
    // The first instructions of the target, as they were before the redirection.
    info.original_instructions.resize(16);
    // Reads 16 bytes at the target, however short the function is, so they must be readable.
    std::memcpy(info.original_instructions.data(), code, info.original_instructions.size());
    *trampoline = reinterpret_cast<void*>(target->methodPointer);
    // Set after the trampoline, through which the hook reaches the earlier code.
    target->methodPointer = reinterpret_cast<Il2CppMethodPointer>(const_cast<void*>(hook));
    HookTracker::AddHook(std::move(info));
    standin::events::record("hook installed " + std::string(name));
}

void abort_process() {
    standin::events::record("abort");
    // abort need not flush stdio buffers, so pending output could be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Hooking::detail
