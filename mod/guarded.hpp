// Calls from the game, the mod loader and the UI library into the mod: whatever our code
// throws stays here.
#pragma once

#include <exception>

#include "platform.hpp"

namespace quilora {

// Runs `step` again, after runs whose outcome is in `failing` (true: the last run failed);
// anything it throws ends the step and is logged as one line through the mod's logger,
// "<where> failed: <error>", unless the last run failed too: of a run of failures only the
// first is logged. `failing` is set to this run's outcome. Nothing is thrown to the caller.
// True when the step ran to its end.
template <typename Step>
bool guarded(char const* where, bool& failing, Step&& step) noexcept {
    bool const logged = failing;
    failing = true;
    try {
        step();
        failing = false;
    } catch (std::exception const& error) {
        if (!logged) Logger.error("{} failed: {}", where, error.what());
    } catch (...) {
        if (!logged) Logger.error("{} failed with an unknown error", where);
    }
    return !failing;
}

// Runs `step`; anything it throws ends the step and is logged as one line through the mod's
// logger, "<where> failed: <error>". Nothing is thrown to the caller. True when the step ran
// to its end.
template <typename Step>
bool guarded(char const* where, Step&& step) noexcept {
    bool failing = false;
    return guarded(where, failing, step);
}

}  // namespace quilora
