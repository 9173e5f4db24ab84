// Stand-in for the hook library's exception types. A managed exception that native code
// raises (il2cpp_utils::raise) travels as ManagedException here; the game's caller sees it.
#pragma once

#include <stdexcept>
#include <string>

#include "beatsaber-hook/shared/utils/typedefs.h"

namespace il2cpp_utils {
namespace exceptions {
struct StackTraceException : std::runtime_error {
    explicit StackTraceException(std::string const& message) : std::runtime_error(message) {}
};
}  // namespace exceptions

// A call into the runtime failed (for example an internal call that does not exist).
struct RunMethodException : std::runtime_error {
    explicit RunMethodException(std::string const& message) : std::runtime_error(message) {}
};

// A managed exception raised from native code.
struct ManagedException : std::runtime_error {
    explicit ManagedException(std::string const& message) : std::runtime_error(message) {}
};

// Rethrows a native error as a managed exception.
[[noreturn]] inline void raise(std::exception const& error) {
    throw ManagedException(error.what());
}
}  // namespace il2cpp_utils
