#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_entry.h"

namespace orvalith {

// The most recent log records, for the logs view. Appends come from any thread and are handed to
// the main thread; the list itself changes only there (or at once when no main executor exists).
class LogStore {
 public:
  static constexpr std::size_t kCapacity = 2000;

  // The one process-wide store.
  static LogStore& shared();

  LogStore() = default;
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // Builds the entry now (id, timestamp); adds it on the main thread.
  void append(LogLevel level, std::string message);

  // Oldest first.
  std::vector<LogEntry> entries() const;
  // Replaces the whole list; the logs view clears the store with an empty list.
  void setEntries(std::vector<LogEntry> entries);

  // Every entry, oldest first, as "[HH:mm:ss.SSS] [LEVEL] message" lines joined by "\n".
  std::string copyAll() const;

  // Called on the main thread after every change of the list.
  void setOnChange(std::function<void()> onChange);

 private:
  void add(LogEntry entry);
  void notify();

  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;
  std::function<void()> onChange_;
};

// "HH:mm:ss.SSS" in the local time zone.
std::string formatLogTime(std::chrono::system_clock::time_point time);

}  // namespace orvalith
