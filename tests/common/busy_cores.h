#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

extern char** environ;

namespace orvalith::testing {

// A busy loop on every core for as long as this lives, as other work on a user's machine would
// be; each ends by itself within a minute, so none outlives a test that dies.
class BusyCores {
 public:
  BusyCores() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const char* argv[] = {"timeout", "60", "sh", "-c", "while :; do :; done", nullptr};
    for (unsigned i = 0; i < cores; ++i) {
      pid_t pid = -1;
      if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) ==
          0) {
        pids_.push_back(pid);
      }
    }
  }
  ~BusyCores() {
    for (const pid_t pid : pids_) kill(pid, SIGTERM);  // timeout passes it on to its loop
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace orvalith::testing
