// Stand-in for the hook library's class and method lookup and internal-call resolution, with
// the overloads of the headset's library: the parameter types of a method lookup are a span
// (a std::array or a vector), so a braced list does not deduce, as on the headset.
#pragma once

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "beatsaber-hook/shared/utils/il2cpp-functions.hpp"
#include "beatsaber-hook/shared/utils/il2cpp-utils-exceptions.hpp"
#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "beatsaber-hook/shared/utils/typedefs-wrappers.hpp"

namespace il2cpp_utils {

// The class `namespaze`.`name` (empty namespace: the global one), or null.
STANDIN_EXPORT Il2CppClass* GetClassFromName(std::string_view namespaze, std::string_view name);

namespace detail {
// The one method of `klass` called `name` with exactly the parameter types `argTypes` and no
// generic arguments, or null.
STANDIN_EXPORT MethodInfo const* find_method(Il2CppClass const* klass, std::string_view name,
                                             std::span<Il2CppClass const* const> genTypes,
                                             std::span<Il2CppType const* const> argTypes);
}  // namespace detail

template <typename T, typename GT, typename AT>
requires(!std::is_convertible_v<T, std::string_view> &&
         std::is_constructible_v<std::span<Il2CppClass const* const>, GT> &&
         std::is_constructible_v<std::span<Il2CppType const* const>, AT>) inline MethodInfo
    const* FindMethod(T&& klass, std::string_view const methodName, GT&& genTypes, AT&& argTypes) {
    return detail::find_method(klass, methodName,
                               std::span<Il2CppClass const* const>(std::forward<GT>(genTypes)),
                               std::span<Il2CppType const* const>(std::forward<AT>(argTypes)));
}

template <typename T, typename AT>
requires(!std::is_convertible_v<T, std::string_view>) inline MethodInfo const* FindMethod(
    T&& klass, std::string_view methodName, AT&& argTypes) {
    return ::il2cpp_utils::FindMethod(std::forward<T>(klass), methodName,
                                      std::span<Il2CppClass const* const>(),
                                      std::forward<AT>(argTypes));
}

template <typename T>
requires(!std::is_convertible_v<T, std::string_view>) inline MethodInfo const* FindMethod(
    T&& klass, std::string_view methodName) {
    return ::il2cpp_utils::FindMethod(std::forward<T>(klass), methodName,
                                      std::span<Il2CppClass const* const>(),
                                      std::span<Il2CppType const* const>());
}

template <class R, class... TArgs>
using function_ptr_t = R (*)(TArgs...);

// The internal call `icallName` as a function of the given type; throws RunMethodException
// when the engine has no such call.
template <class R, class... TArgs>
function_ptr_t<R, TArgs...> resolve_icall(std::string_view icallName) {
    il2cpp_functions::Init();
    auto out = reinterpret_cast<function_ptr_t<R, TArgs...>>(
        il2cpp_functions::resolve_icall(std::string(icallName).c_str()));
    if (!out)
        throw RunMethodException(fmt::format("Failed to resolve_icall for icall: {}!", icallName));
    return out;
}

}  // namespace il2cpp_utils
