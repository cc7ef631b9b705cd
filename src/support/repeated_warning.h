#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace orvalith {

// A condition that can hold for every packet in a row (no client to send to): warned about once
// when it starts, and summed up once when it ends, instead of a line per packet pushing
// everything else out of the log. Thread-safe.
class RepeatedWarning {
 public:
  // `warning` is logged at the first occurrence; `summary` when the condition ends, with the
  // number of occurrences in place of its "{}".
  RepeatedWarning(std::string warning, std::string summary)
      : warning_(std::move(warning)), summary_(std::move(summary)) {}

  // One more occurrence of the condition.
  void occurred();
  // The condition no longer holds; the summary is logged if it did.
  void ended();

 private:
  const std::string warning_;
  const std::string summary_;
  std::atomic<bool> holding_ = false;  // set under the lock, read without it
  std::mutex mutex_;
  std::uint64_t occurrences_ = 0;
};

}  // namespace orvalith
