/*
 * Keeps a list of event texts for the whole process, guarded by one mutex, and can echo each event
 * to stderr.
 */
#include "standin/events.hpp"

#include <cstdio>
#include <mutex>

namespace standin::events {
namespace {
std::mutex mutex;
std::vector<std::string> recorded;
bool echo_events = false;
}  // namespace

void record(std::string event) {
    std::lock_guard lock(mutex);
    // Printed under the lock, so the echo has the same order as the list.
    if (echo_events) {
        std::fprintf(stderr, "standin: %s\n", event.c_str());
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
}  // namespace standin::events

void standin::events::set_echo(bool echo) { echo_events = echo; }
