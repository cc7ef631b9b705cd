/*
 * Maps each log level to its lower-case name for standard error and to its short upper-case tag.
 */
#include "support/log_level.h"

namespace orvalith {

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace";
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
    case LogLevel::critical:
      return "critical";
  }
  // Reached only for a value that matches no enumerator, such as LogLevel(9).
  return "unknown";
}

std::string_view logLevelTag(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::notice:
      return "NOTICE";
    case LogLevel::warning:
      return "WARN";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::critical:
      return "CRIT";
  }
  // As above, for a value that matches no enumerator.
  return "UNKNOWN";
}

}  // namespace orvalith
