#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_handler.h"

namespace orvalith {

// A labelled logger that passes each record to every handler whose threshold admits it.
class Logger {
 public:
  // The threshold is set on the logger and on every handler.
  Logger(std::string label, std::vector<std::unique_ptr<LogHandler>> handlers, LogLevel level);

  LogLevel logLevel() const { return logLevel_; }
  const std::string& label() const { return label_; }

  void log(LogLevel level, std::string_view message);

  template <typename... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::trace, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void notice(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::notice, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::warning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::error, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void critical(fmt::format_string<Args...> format, Args&&... args) {
    logFormatted(LogLevel::critical, format, std::forward<Args>(args)...);
  }

 private:
  template <typename... Args>
  void logFormatted(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (level < logLevel_) return;  // formatting costs more than the test
    log(level, fmt::format(format, std::forward<Args>(args)...));
  }

  std::string label_;
  LogLevel logLevel_;
  std::vector<std::unique_ptr<LogHandler>> handlers_;
};

// The process-wide logger "com.orvalith.host": standard error and the shared log store, threshold
// debug. Created on first use.
Logger& logger();

}  // namespace orvalith
