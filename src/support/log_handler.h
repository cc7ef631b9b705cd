#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/log_level.h"
#include "support/log_store.h"

namespace orvalith {

// One destination of log records, with its own threshold.
class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual void log(LogLevel level, std::string_view message) = 0;

  LogLevel logLevel = LogLevel::info;
};

// Writes "{time} {level} {label} : {message}" lines to standard error, one write per record.
class StandardErrorHandler final : public LogHandler {
 public:
  explicit StandardErrorHandler(std::string label) : label_(std::move(label)) {}
  void log(LogLevel level, std::string_view message) override;

 private:
  std::string label_;
};

// Puts records into the log store as "[{label}] {message}".
class LogStoreHandler final : public LogHandler {
 public:
  LogStoreHandler(LogStore& store, std::string label) : store_(store), label_(std::move(label)) {}
  void log(LogLevel level, std::string_view message) override;

 private:
  LogStore& store_;
  std::string label_;
};

}  // namespace orvalith
