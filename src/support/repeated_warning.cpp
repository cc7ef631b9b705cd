#include "support/repeated_warning.h"

#include <fmt/format.h>

#include <utility>

#include "support/logger.h"

namespace orvalith {

void RepeatedWarning::occurred() {
  std::lock_guard lock(mutex_);
  if (occurrences_++ == 0) logger().warning("{}", warning_);
}

void RepeatedWarning::ended() {
  std::uint64_t occurrences = 0;
  {
    std::lock_guard lock(mutex_);
    occurrences = std::exchange(occurrences_, 0);
  }
  if (occurrences > 0) logger().info("{}", fmt::format(fmt::runtime(summary_), occurrences));
}

}  // namespace orvalith
