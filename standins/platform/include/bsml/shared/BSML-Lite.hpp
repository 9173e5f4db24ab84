// Stand-in for the UI library's Lite widget builders. Widgets are engine objects hung under
// the given parent's transform, in creation order.
#pragma once

#include <concepts>
#include <functional>
#include <string_view>
#include <type_traits>

#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "hostplatform/game.hpp"

namespace BSML {

// The string setting widget: a label, a text value and a change callback.
struct StringSetting : UnityEngine::MonoBehaviour {
    std::string label;
    std::u16string value;
    std::function<void(StringW)> onChange;
};

namespace Lite {

template <typename T>
concept has_transform = !std::is_convertible_v<T, UnityEngine::Transform*> && requires(T t) {
    { t->get_transform() } -> std::convertible_to<UnityEngine::Transform*>;
};

// Anything that has a transform: a transform (also as UnityW), a game object or a component.
struct TransformWrapper {
    constexpr TransformWrapper(UnityEngine::Transform* t) noexcept : transform(t) {}
    template <typename T>
    requires(std::is_convertible_v<T, UnityEngine::Transform*>) TransformWrapper(T t)
        : TransformWrapper(static_cast<UnityEngine::Transform*>(t)) {}
    template <has_transform T>
    TransformWrapper(T t) : TransformWrapper(t->get_transform()) {}
    operator UnityEngine::Transform*() const noexcept { return transform; }
    UnityEngine::Transform* transform;
};

STANDIN_EXPORT UnityEngine::GameObject* CreateScrollableSettingsContainer(TransformWrapper parent);

STANDIN_EXPORT UnityEngine::UI::HorizontalLayoutGroup* CreateHorizontalLayoutGroup(
    TransformWrapper parent);

STANDIN_EXPORT HMUI::CurvedTextMeshPro* CreateText(TransformWrapper parent, std::string_view text,
                                                   TMPro::FontStyles fontStyle, float fontSize,
                                                   UnityEngine::Vector2 anchoredPosition,
                                                   UnityEngine::Vector2 sizeDelta);

STANDIN_EXPORT UnityEngine::UI::Button* CreateUIButton(TransformWrapper parent,
                                                       std::string_view buttonText,
                                                       UnityEngine::Vector2 anchoredPosition,
                                                       UnityEngine::Vector2 sizeDelta,
                                                       std::function<void()> onClick);

STANDIN_EXPORT StringSetting* CreateStringSetting(TransformWrapper parent, std::string_view label,
                                                  std::string_view currentValue,
                                                  UnityEngine::Vector2 anchoredPosition,
                                                  UnityEngine::Vector3 keyboardPositionOffset,
                                                  std::function<void(StringW)> onValueChange);

}  // namespace Lite
}  // namespace BSML
