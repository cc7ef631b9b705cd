#include "support/repeated_warning.h"

#include <fmt/format.h>

#include <utility>

#include "support/logger.h"

namespace orvalith {

void RepeatedWarning::occurred() {
  std::lock_guard lock(mutex_);
  if (occurrences_++ == 0) logger().warning("{}", warning_);
  holding_ = true;
}

void RepeatedWarning::ended() {
  // Called for every packet that goes out: nothing to take while the condition does not hold.
  if (!holding_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  // Under the lock, so that the summary is logged before a new spell's warning.
  if (occurrences_ > 0) logger().info("{}", fmt::format(fmt::runtime(summary_), occurrences_));
  occurrences_ = 0;
  holding_ = false;
}

}  // namespace orvalith
