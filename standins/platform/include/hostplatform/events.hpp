// One ordered record of what the stand-in platform was asked to do, shared by all stand-in
// libraries, so tests can check the order of calls that cross library boundaries.
#pragma once

#include <string>
#include <vector>

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace hostplatform::events {

STANDIN_EXPORT void record(std::string event);
STANDIN_EXPORT std::vector<std::string> all();
STANDIN_EXPORT void clear();
// Also writes each event to stderr as it is recorded ("hostplatform: <event>").
STANDIN_EXPORT void set_echo(bool echo);

}  // namespace hostplatform::events
