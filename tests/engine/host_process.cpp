/*
 * Runs the host binary as a forked child whose standard error feeds a pipe, read by a thread that
 * records each line. The log queries search those recorded lines by substring. The destructor
 * reaps or kills the child before joining the reader. terminate sends SIGTERM and polls for the
 * exit status.
 */
#include "host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "line_reader.h"

namespace orvalith::testing {

HostProcess::HostProcess(const std::string& binary, const char* mode) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child: standard error goes into the pipe, the unused read end is closed, and 127
  // becomes the exit status if exec fails.
  if (pid_ == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::execl(binary.c_str(), binary.c_str(), mode, nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  stderrPipe_ = fds[0];
  reader_ = std::thread([this] { recordLines(stderrPipe_, lines_); });
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    // A host that died on its own (a crash, or a sanitizer halting it) fails the test even
    // when nobody asked for its exit status.
    int status = 0;
    // With WNOHANG, waitpid returns pid_ only if the child has already ended; otherwise it is
    // still running and gets killed and reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ADD_FAILURE() << "The host exited by itself with "
                    << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status)));
    } else {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (reader_.joinable()) reader_.join();
  if (stderrPipe_ >= 0) ::close(stderrPipe_);
}

bool HostProcess::waitForLog(const std::string& text, std::size_t count,
                             std::chrono::milliseconds timeout) {
  // The predicate counts matching lines afresh on each check, so count 2 waits for two lines that
  // contain `text`.
  return lines_.waitUntil(
      [&](const std::vector<std::string>& lines) {
        return static_cast<std::size_t>(
                   std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                     return line.find(text) != std::string::npos;
                   })) >= count;
      },
      timeout);
}

std::size_t HostProcess::countLog(const std::string& text) const {
  const auto lines = lines_.values();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(text) != std::string::npos;
  }));
}

std::string HostProcess::log() const {
  std::string text;
  for (const auto& line : lines_.values()) text += line + "\n";
  return text;
}

int HostProcess::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Bounded: give the host 10 s to stop, then kill it.
  for (int i = 0; i < 1000; ++i) {
    // 1000 polls of 10 ms give the 10 s bound; a host still running afterwards keeps pid_, so the
    // destructor kills it.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Death by a signal also yields -1, the same as a timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::usleep(10000);
  }
  return -1;
}

}  // namespace orvalith::testing
