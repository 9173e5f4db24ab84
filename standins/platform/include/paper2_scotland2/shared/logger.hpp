// Stand-in for the platform logger: a named context with fmt-style level methods, and the
// registration of a context's own log file. Lines go to stderr and into a record that tests read
// back (hostplatform/logger.hpp).
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace Paper {

enum class LogLevel { Debug, Info, Warn, Error, Critical };

namespace detail {
__attribute__((visibility("default"))) void write(LogLevel level, std::string_view context,
                                                  std::string message);
}

namespace Logger {
// Gives the context a log file of its own (as well as the shared log). The text must be
// NUL-terminated: the real logger hands it on as a C string.
__attribute__((visibility("default"))) void RegisterFileContextId(std::string_view contextId);
}  // namespace Logger

template <std::size_t N>
struct ConstLoggerContext {
    char tag[N]{};

    constexpr ConstLoggerContext(char const (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) tag[i] = name[i];
    }

    [[nodiscard]] constexpr std::string_view context() const { return {tag, N - 1}; }

    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        detail::write(LogLevel::Debug, context(), fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        detail::write(LogLevel::Info, context(), fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> f, Args&&... args) const {
        detail::write(LogLevel::Warn, context(), fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        detail::write(LogLevel::Error, context(), fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void critical(fmt::format_string<Args...> f, Args&&... args) const {
        detail::write(LogLevel::Critical, context(), fmt::format(f, std::forward<Args>(args)...));
    }
};

}  // namespace Paper
