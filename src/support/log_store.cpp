/*
 * Keeps a bounded, process-wide list of log entries under one mutex and tells a single listener
 * after each change. append stamps an entry on the calling thread and has add store it on the main
 * thread, or at once when already there or when no executor exists. add and setEntries trim from
 * the oldest end to kCapacity, then notify runs the listener outside the lock.
 */
#include "support/log_store.h"

#include <fmt/format.h>

#include <ctime>

#include "support/main_thread.h"

namespace orvalith {

LogStore& LogStore::shared() {
  static LogStore store;
  return store;
}

void LogStore::append(LogLevel level, std::string message) {
  LogEntry entry{Uuid::random(), std::chrono::system_clock::now(), level, std::move(message)};
  if (MainThread::isCurrent()) {
    add(std::move(entry));
    return;
  }
  auto post = [this, entry = std::move(entry)]() mutable { add(std::move(entry)); };
  // Without a main executor (early start-up, tools) the entry is added on the caller's thread.
  if (!MainThread::post(post)) post();
}

void LogStore::add(LogEntry entry) {
  {
    std::lock_guard lock(mutex_);
    // Pushing first and then trimming keeps at most kCapacity entries: with 2000 stored, the next
    // append evicts the single oldest.
    entries_.push_back(std::move(entry));
    while (entries_.size() > kCapacity) entries_.pop_front();
  }
  notify();
}

std::vector<LogEntry> LogStore::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void LogStore::setEntries(std::vector<LogEntry> entries) {
  {
    std::lock_guard lock(mutex_);
    entries_.assign(std::make_move_iterator(entries.begin()),
                    std::make_move_iterator(entries.end()));
    while (entries_.size() > kCapacity) entries_.pop_front();
  }
  notify();
}

std::string LogStore::copyAll() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const LogEntry& entry : entries_) {
    if (!text.empty()) text += '\n';
    text += fmt::format("[{}] [{}] {}", formatLogTime(entry.timestamp), logLevelTag(entry.level),
                        entry.message);
  }
  return text;
}

void LogStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

void LogStore::notify() {
  std::function<void()> onChange;
  {
    std::lock_guard lock(mutex_);
    // Copying the callback under the lock and calling it after release lets the listener call
    // entries() or copyAll() without deadlocking on the non-recursive mutex.
    onChange = onChange_;
  }
  if (onChange) onChange();
}

std::string formatLogTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(time);
  const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

}  // namespace orvalith
