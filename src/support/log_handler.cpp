/*
 * Implements the two log destinations. One formats a timestamped line for standard error; the
 * other prefixes the label and hands the text to the log store.
 */
#include "support/log_handler.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

namespace orvalith {

void StandardErrorHandler::log(LogLevel level, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  // The time is floored to whole seconds, so the line shows no fractional part.
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S} {} {} : {}\n",
                                 std::chrono::floor<std::chrono::seconds>(now), logLevelName(level),
                                 label_, message);
  // One write() per record keeps lines from different threads whole.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A failed or empty write drops the rest of the line instead of retrying it.
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogStoreHandler::log(LogLevel level, std::string_view message) {
  store_.append(level, fmt::format("[{}] {}", label_, message));
}

}  // namespace orvalith
