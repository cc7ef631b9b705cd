/*
 * Declares the record kept per log line (an id, when it was written, its severity and text) and
 * the Uuid type that gives each record its id.
 */
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/log_level.h"

namespace orvalith {

// A random (version 4) UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random();
  std::string toString() const;
  bool operator==(const Uuid&) const = default;
};

struct LogEntry {
  Uuid id;
  std::chrono::system_clock::time_point timestamp;
  LogLevel level = LogLevel::info;
  std::string message;
};

}  // namespace orvalith
