/*
 * Filters each record twice, against the logger's threshold and then each handler's, and builds
 * the lazily created process-wide logger that writes to standard error and LogStore::shared().
 */
#include "support/logger.h"

namespace orvalith {

Logger::Logger(std::string label, std::vector<std::unique_ptr<LogHandler>> handlers, LogLevel level)
    : label_(std::move(label)), logLevel_(level), handlers_(std::move(handlers)) {
  for (auto& handler : handlers_) handler->logLevel = level;
}

void Logger::log(LogLevel level, std::string_view message) {
  if (level < logLevel_) return;
  for (auto& handler : handlers_) {
    // Handlers keep their own logLevel, so a handler raised to warning drops info records that the
    // logger let through.
    if (level >= handler->logLevel) handler->log(level, message);
  }
}

Logger& logger() {
  static Logger instance(
      "com.orvalith.host",
      [] {
        std::vector<std::unique_ptr<LogHandler>> handlers;
        handlers.push_back(std::make_unique<StandardErrorHandler>("com.orvalith.host"));
        handlers.push_back(std::make_unique<LogStoreHandler>(LogStore::shared(), "OrvalithHost"));
        return handlers;
      }(),
      LogLevel::debug);
  return instance;
}

}  // namespace orvalith
