// Read-back of the stand-in platform logger.
#pragma once

#include <string>
#include <vector>

#include "paper2_scotland2/shared/logger.hpp"

namespace hostplatform::logger {

struct Line {
    Paper::LogLevel level;
    std::string context;
    std::string message;
};

__attribute__((visibility("default"))) std::vector<Line> lines();
__attribute__((visibility("default"))) void clear();
// The contexts registered for a log file of their own, in order.
__attribute__((visibility("default"))) std::vector<std::string> file_contexts();

}  // namespace hostplatform::logger
