#pragma once

namespace orvalith {

// Names the calling thread for top -H, gdb and the benchmarks' per-thread CPU figures. Linux keeps
// the first 15 characters.
void nameThisThread(const char* name);

// Names the calling thread `name` for as long as it lives, then gives the old name back: threads
// started meanwhile (a library's workers) inherit `name`.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(const char* name);
  ~ScopedThreadName();
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  char previous_[16] = {};
};

}  // namespace orvalith
