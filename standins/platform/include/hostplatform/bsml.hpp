// Control surface of the stand-in UI library: the simulated main thread (frames and clock),
// the registered main-menu screens and widget interaction.
#pragma once

#include <string>
#include <vector>

#include "bsml/shared/BSML.hpp"

namespace hostplatform::bsml {

STANDIN_EXPORT bool initialized();

struct MenuEntry {
    std::string title, buttonText, hoverHint;
    HMUI::ViewController* viewController;  // null until the screen was first opened
};
STANDIN_EXPORT std::vector<MenuEntry> menu_entries();

// Opens the screen of menu entry `index`: activates its view controller, creating one on the
// first opening (or after replace_view_controller), and calls the registered callback.
STANDIN_EXPORT HMUI::ViewController* open_screen(std::size_t index = 0);
// Deactivates the screen's view controller.
STANDIN_EXPORT void close_screen(std::size_t index = 0);
// Makes the next opening use a new view controller (the old one is destroyed).
STANDIN_EXPORT void replace_view_controller(std::size_t index = 0);

// The main thread (the thread that first calls BSML::Init or run_frame): runs one frame `dt`
// seconds after the previous one, running every piece of work that is due; work queued while the
// frame runs waits for a later frame.
STANDIN_EXPORT void run_frame(double dt = 1.0 / 72);
// Runs frames of `dt` until `seconds` have passed.
STANDIN_EXPORT void run_for(double seconds, double dt = 1.0 / 72);
STANDIN_EXPORT double now();
// The game's time scale: 0 while the game is paused (scheduled-after-time work then waits),
// 1 otherwise.
STANDIN_EXPORT void set_time_scale(double scale);
STANDIN_EXPORT std::size_t pending();

// Widget interaction.
STANDIN_EXPORT void click(UnityEngine::UI::Button* button);
STANDIN_EXPORT void enter_text(BSML::StringSetting* setting, std::u16string const& text);

}  // namespace hostplatform::bsml
