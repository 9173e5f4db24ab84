// Stand-in for the hook library's runtime function table.
#pragma once

#include "beatsaber-hook/shared/utils/typedefs.h"

namespace il2cpp_functions {

// Makes the runtime usable; the simulated game's classes exist afterwards. Safe to call twice.
STANDIN_EXPORT void Init();

STANDIN_EXPORT Il2CppType const* class_get_type(Il2CppClass* klass);

}  // namespace il2cpp_functions
