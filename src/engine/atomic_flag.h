#pragma once

#include <mutex>

namespace orvalith {

// A boolean shared between the main thread and a stream's capture or encoder thread. Every
// access takes the flag's own lock; no other lock is held meanwhile.
class AtomicFlag {
 public:
  void set(bool value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

  bool get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Reads the flag and clears it in one step.
  bool testAndClear() {
    std::lock_guard lock(mutex_);
    const bool value = value_;
    value_ = false;
    return value;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

}  // namespace orvalith
