// Stand-in for the UI library's main header: initialisation, main-menu registration, the
// main-thread scheduler and the Lite widget builders.
#pragma once

#include <functional>
#include <string_view>

#include "HMUI/ViewController.hpp"
#include "bsml/shared/BSML-Lite.hpp"
#include "bsml/shared/BSML/MainThreadScheduler.hpp"

namespace BSML {

STANDIN_EXPORT void Init();

namespace Register {
using MenuCallback = std::function<void(HMUI::ViewController*, bool firstActivation,
                                        bool addedToHierarchy, bool screenSystemEnabling)>;
// Adds a main-menu button that opens a screen; each activation calls `callback`.
STANDIN_EXPORT bool RegisterMainMenuViewControllerMethod(std::string_view const& title,
                                                         std::string_view const& buttonText,
                                                         std::string_view const& hoverHint,
                                                         MenuCallback callback);
}  // namespace Register

}  // namespace BSML
