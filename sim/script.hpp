// The simulator's two ways of being driven: a script of steps and checks, and the
// interactive terminal front end.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "app.hpp"

namespace sim {

// Runs the script in `file` against a started simulator, writing a transcript to `out`.
// Returns 0 when every step passed, 1 at the first failing step, 2 for a script that cannot
// be read.
int run_script(App& app, std::filesystem::path const& file, std::ostream& out);

// The interactive front end; returns the exit status.
int run_frontend(App& app);

}  // namespace sim
