// Stand-in for the UI library's main-thread scheduler. Work runs when the game's main thread
// processes its next frame (hostplatform/bsml.hpp drives the frames and the clock).
#pragma once

#include <functional>

#include "hostplatform/runtime.hpp"

namespace BSML {

struct MainThreadScheduler {
    // Runs `fn` once on the main thread, at its next frame.
    STANDIN_EXPORT static void Schedule(std::function<void()> fn);
    // Runs `fn` once at the next frame.
    STANDIN_EXPORT static void ScheduleNextFrame(std::function<void()> fn);
    // Runs `fn` once at the first frame at least `seconds` after now.
    STANDIN_EXPORT static void ScheduleAfterTime(float seconds, std::function<void()> fn);
};

}  // namespace BSML
