// Stand-in for the hook library's class and method lookup.
#pragma once

#include <string_view>
#include <vector>

#include "beatsaber-hook/shared/utils/il2cpp-functions.hpp"
#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "beatsaber-hook/shared/utils/typedefs-wrappers.hpp"

namespace il2cpp_utils {

// The class `namespaze`.`name` (empty namespace: the global one), or null.
STANDIN_EXPORT Il2CppClass* GetClassFromName(std::string_view namespaze, std::string_view name);

// The one method of `klass` called `name` whose parameters have exactly the types `argTypes`
// (and no generic arguments when `genTypes` is empty), or null.
STANDIN_EXPORT MethodInfo const* FindMethod(Il2CppClass* klass, std::string_view name,
                                            std::vector<Il2CppClass const*> const& genTypes,
                                            std::vector<Il2CppType const*> const& argTypes);

}  // namespace il2cpp_utils
