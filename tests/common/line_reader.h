#pragma once

#include <unistd.h>

#include <string>

#include "test_waiter.h"

namespace orvalith::testing {

// Adds every line read from `fd`, without its newline, to `lines` until the end of the file (a
// child process's output, read on a thread of its own).
inline void recordLines(int fd, Recorder<std::string>& lines) {
  std::string pending;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      lines.add(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

}  // namespace orvalith::testing
