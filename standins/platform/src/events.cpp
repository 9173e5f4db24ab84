/*
 * Keeps one process-wide, mutex-guarded list of event texts in the order they were recorded; all()
 * hands out a copy, so later calls to record() or clear() don't change a list already taken.
 */
#include "hostplatform/events.hpp"

#include <cstdio>
#include <mutex>

namespace hostplatform::events {
namespace {
std::mutex mutex;
std::vector<std::string> recorded;
bool echo_events = false;
}  // namespace

void record(std::string event) {
    std::lock_guard lock(mutex);
    if (echo_events) {
        std::fprintf(stderr, "hostplatform: %s\n", event.c_str());
        std::fflush(stderr);
    }
    recorded.push_back(std::move(event));
}

std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return recorded;
}

void clear() {
    std::lock_guard lock(mutex);
    recorded.clear();
}
}  // namespace hostplatform::events

void hostplatform::events::set_echo(bool echo) { echo_events = echo; }
