// Stand-in for the hook library's runtime function table: a class of static members, as on the
// headset (where they are function pointers filled by Init).
#pragma once

#include "beatsaber-hook/shared/utils/typedefs.h"

class il2cpp_functions {
  public:
    // Makes the runtime usable; the simulated game's classes exist afterwards. Safe to call twice.
    STANDIN_EXPORT static void Init();

    STANDIN_EXPORT static Il2CppType const* class_get_type(Il2CppClass* klass);

    // The engine's internal call of that name ("UnityEngine.Application::OpenURL"), or null.
    STANDIN_EXPORT static Il2CppMethodPointer resolve_icall(char const* name);
};
