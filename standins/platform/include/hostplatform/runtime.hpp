// The simulated game runtime behind the stand-in hook library and game-type headers: classes,
// methods with a redirectable code pointer, managed strings and engine objects. On the headset
// these come from the game's managed runtime; here they are plain C++ objects that live until
// the process ends (nothing is ever collected), with a root count kept for SafePtr holders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define STANDIN_EXPORT __attribute__((visibility("default")))

struct Il2CppClass;

struct Il2CppType {
    Il2CppClass const* klass = nullptr;
};

using Il2CppMethodPointer = void (*)();

struct MethodInfo {
    Il2CppMethodPointer methodPointer = nullptr;
    Il2CppClass const* klass = nullptr;
    std::string name;
    std::vector<Il2CppType const*> parameters;
};

struct Il2CppClass {
    std::string namespaze;
    std::string name;
    Il2CppType byval_arg{this};
    std::vector<MethodInfo*> methods;
};

struct Il2CppObject {
    Il2CppObject() = default;
    Il2CppObject(Il2CppObject const&) = delete;
    Il2CppObject& operator=(Il2CppObject const&) = delete;
    virtual ~Il2CppObject() = default;
};

// A managed text: UTF-16 code units.
struct Il2CppString : Il2CppObject {
    std::u16string chars;
};

namespace hostplatform::runtime {

// Allocates a managed text (never freed, as the runtime's heap would keep it until collected).
STANDIN_EXPORT Il2CppString* new_string(std::u16string_view chars);
STANDIN_EXPORT Il2CppString* new_string_utf8(std::string_view utf8);
// Conversions between UTF-8 and UTF-16; a malformed sequence or a lone surrogate becomes
// U+FFFD.
STANDIN_EXPORT std::u16string from_utf8(std::string_view utf8);
STANDIN_EXPORT std::string to_utf8(std::u16string_view chars);

// A null managed text was read as C++ text: what the headset does by reading through a null
// pointer. Writes a message and ends the process.
[[noreturn]] STANDIN_EXPORT void null_text_read();

// Internal calls of the engine, resolved by name ("UnityEngine.Application::OpenURL").
STANDIN_EXPORT void register_icall(std::string_view name, Il2CppMethodPointer code);
STANDIN_EXPORT Il2CppMethodPointer find_icall(std::string_view name);

// The method whose code starts at `code`, or null.
STANDIN_EXPORT MethodInfo* find_method_by_code(void const* code);

// GC roots held by SafePtr.
STANDIN_EXPORT void add_root(void const* object);
STANDIN_EXPORT void remove_root(void const* object);
STANDIN_EXPORT int root_count(void const* object);

// Whether il2cpp_functions::Init() ran.
STANDIN_EXPORT bool initialized();
STANDIN_EXPORT void initialize();

// Class registry of the simulated game (filled at initialisation).
STANDIN_EXPORT Il2CppClass* find_class(std::string_view namespaze, std::string_view name);

}  // namespace hostplatform::runtime
