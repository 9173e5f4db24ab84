// Calls from the game and the mod loader into the mod: whatever our code throws stays here.
#pragma once

#include <exception>

#include "platform.hpp"

namespace quilora {

// Runs `step`; anything it throws ends the step and is logged as one line through the mod's
// logger, "<where> failed: <error>". Nothing is thrown to the caller.
template <typename Step>
void guarded(char const* where, Step&& step) noexcept {
    try {
        step();
    } catch (std::exception const& error) {
        Logger.error("{} failed: {}", where, error.what());
    } catch (...) {
        Logger.error("{} failed with an unknown error", where);
    }
}

}  // namespace quilora
