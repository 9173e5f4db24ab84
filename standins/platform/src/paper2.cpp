// Stand-in platform logger: one line per message on stderr, and a record for tests.
#include <cstdio>
#include <mutex>

#include "hostplatform/events.hpp"
#include "hostplatform/logger.hpp"
#include "paper2_scotland2/shared/logger.hpp"

namespace {
// Guards both lists below.
std::mutex mutex;
std::vector<hostplatform::logger::Line> recorded;
std::vector<std::string> fileContexts;

char const* levelName(Paper::LogLevel level) {
    switch (level) {
        case Paper::LogLevel::Debug:
            return "D";
        case Paper::LogLevel::Info:
            return "I";
        case Paper::LogLevel::Warn:
            return "W";
        case Paper::LogLevel::Error:
            return "E";
        case Paper::LogLevel::Critical:
            return "C";
    }
    // Reached only by a value outside the named levels.
    return "?";
}
}  // namespace

namespace Paper::detail {
void write(LogLevel level, std::string_view context, std::string message) {
    // A string_view need not end in a NUL, which %s requires, hence the copy.
    std::string ctx(context);
    std::fprintf(stderr, "%s [%s] %s\n", levelName(level), ctx.c_str(), message.c_str());
    std::fflush(stderr);
    // Recorded before the lock is taken, so the event log is never called with this mutex held.
    // The message is moved only in the last line, after its other uses.
    hostplatform::events::record("log: " + message);
    std::lock_guard lock(mutex);
    recorded.push_back({level, std::move(ctx), std::move(message)});
}
}  // namespace Paper::detail

namespace Paper::Logger {
void RegisterFileContextId(std::string_view contextId) {
    // The view's length is not used: a view of the first 3 characters of "abcdef" registers
    // "abcdef". The text behind it has to end in a NUL.
    std::string id(contextId.data());  // read as the real logger reads it: up to the NUL
    hostplatform::events::record("log file context " + id);
    std::lock_guard lock(mutex);
    fileContexts.push_back(std::move(id));
}
}  // namespace Paper::Logger

namespace hostplatform::logger {
// Returns a copy made under the lock, so later writes do not change what the caller holds.
std::vector<Line> lines() {
    std::lock_guard lock(mutex);
    return recorded;
}
// Empties the lines and the file contexts together; the event log is left as it is.
void clear() {
    std::lock_guard lock(mutex);
    recorded.clear();
    fileContexts.clear();
}
std::vector<std::string> file_contexts() {
    std::lock_guard lock(mutex);
    return fileContexts;
}
}  // namespace hostplatform::logger
