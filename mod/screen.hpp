// The maps and account screen: its widgets, the activation callback and the refresh loop.
#pragma once

#include <memory>

#include "bridge.hpp"
#include "platform.hpp"

namespace quilora {

// One screen: the references to its view controller and text areas, the texts last shown and
// the refresh loop's generation, talking to the service client through `bridge`. The process
// has one, made by the mod entry; tests make their own. The screen and its bridge must outlive
// every activation and every refresh pass the UI library runs for it.
class Screen {
  public:
    // `image` is the class image an activation loads when it finds the bridge not ready.
    Screen(ServiceBridge& bridge, Image image);
    ~Screen();
    Screen(Screen const&) = delete;
    Screen& operator=(Screen const&) = delete;

    // Activation callback registered with the main menu. Nothing is thrown from it: a failure
    // is logged ("show failed: ..."), and widgets whose build failed are built at the next
    // activation.
    void show(HMUI::ViewController* viewController, bool firstActivation, bool addedToHierarchy,
              bool screenSystemEnabling) noexcept;

    struct State;  // main thread only; defined with the screen's code

  private:
    std::unique_ptr<State> state_;
};

}  // namespace quilora
