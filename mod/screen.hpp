// The maps and account screen: its widgets, the activation callback and the refresh loop.
#pragma once

#include <cstdint>

#include "platform.hpp"

namespace quilora {

// Activation callback registered with the main menu.
void show(HMUI::ViewController* viewController, bool firstActivation, bool addedToHierarchy,
          bool screenSystemEnabling);

// One refresh pass of the loop started with `generation`, rescheduling itself.
void render(std::uint32_t generation);

// A button in `row` whose click sends `action` (static storage) with an empty argument.
UnityEngine::UI::Button* addButton(UnityEngine::UI::HorizontalLayoutGroup* row, char const* label,
                                   char const* action);

}  // namespace quilora
