#pragma once

#include <string_view>

namespace orvalith {

// Ordered by severity; the ordinals 0..6 are part of the log store's contract.
enum class LogLevel { trace, debug, info, notice, warning, error, critical };

// "trace", "debug", ... as written on standard error.
std::string_view logLevelName(LogLevel level);
// "TRACE", "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "CRIT" as copied from the log store.
std::string_view logLevelTag(LogLevel level);

}  // namespace orvalith
