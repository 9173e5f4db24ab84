// Stand-in for the UI library's Lite widget builders. Widgets are engine objects hung under
// the given parent's transform, in creation order.
#pragma once

#include <functional>
#include <string_view>

#include "beatsaber-hook/shared/utils/typedefs-string.hpp"
#include "standin/game.hpp"

namespace BSML {

// The string setting widget: a label, a text value and a change callback.
struct StringSetting : UnityEngine::MonoBehaviour {
    std::string label;
    std::u16string value;
    std::function<void(StringW)> onChange;
};

namespace Lite {

// Anything that has a transform: a transform, a game object or a component.
struct TransformWrapper {
    TransformWrapper(UnityEngine::Transform* t) : transform(t) {}
    TransformWrapper(UnityEngine::GameObject* g) : transform(g ? g->get_transform() : nullptr) {}
    TransformWrapper(UnityEngine::Component* c) : transform(c ? c->get_transform() : nullptr) {}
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
