#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

#include "test_waiter.h"

namespace orvalith::testing {

// The real host binary as a child process, its standard error collected line by line.
class HostProcess {
 public:
  // Runs `binary --headless`, or with `mode` instead (such as "--share").
  explicit HostProcess(const std::string& binary, const char* mode = "--headless");
  ~HostProcess();  // kills the host if it still runs
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Waits (bounded) for a log line containing `text`, `count` times in all.
  bool waitForLog(const std::string& text, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t countLog(const std::string& text) const;
  // Everything the host logged so far.
  std::string log() const;
  // Sends SIGTERM and returns the exit status (-1 when it did not exit normally in time).
  int terminate();
  // The host's process id (-1 once it was ended), to read what /proc tells of it.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stderrPipe_ = -1;
  std::thread reader_;
  Recorder<std::string> lines_;
};

}  // namespace orvalith::testing
