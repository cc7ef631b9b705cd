/*
 * Runs the fixture script as a child python3 process on two pipes. Commands go to its stdin
 * through send, and a reader thread started in the constructor records its stdout line by line
 * into lines_, which the wait methods, lineCount and output read. close ends the child's input;
 * the destructor then waits for the child, kills it if needed, and joins the reader.
 */
#include "fixture_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "line_reader.h"

namespace orvalith::testing {

FixtureWindow::FixtureWindow(const std::string& title, int width, int height,
                             const std::vector<std::string>& options) {
  const char* script = std::getenv("ORVALITH_WAYLAND_FIXTURE");
  if (!script) throw std::runtime_error("ORVALITH_WAYLAND_FIXTURE is not set");
  // A window that died must fail the test, not kill it with SIGPIPE on the next command.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd program except the two dup2 copies, since dup2
  // clears the flag on descriptors 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> arguments{"python3",  script,
                                     "--title",  title,
                                     "--width",  std::to_string(width),
                                     "--height", std::to_string(height)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    throw std::runtime_error("fork failed");
  }
  // In the child, stdin and stdout become the pipes; exit code 127 reports a failed execv.
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv("/usr/bin/python3", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // With the parent's copies of the child's ends closed, stdout_ reaches end of file once the
  // child exits, which lets the reader thread finish.
  stdin_ = in[1];
  stdout_ = out[0];
  reader_ = std::thread([this] { recordLines(stdout_, lines_); });
}

FixtureWindow::~FixtureWindow() {
  close();
  // Polls up to 50 times at 100 ms, so a child that ignores end of input delays the destructor by
  // at most 5 s before SIGKILL.
  for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(100'000);
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Joined before stdout_ is closed, so the thread never reads a closed descriptor.
  if (reader_.joinable()) reader_.join();
  ::close(stdout_);
}

// The predicate rescans from `from` on every check, and rfind(prefix, 0) == 0 matches only at the
// start; nullopt means the timeout passed.
std::optional<std::string> FixtureWindow::waitForLine(const std::string& prefix, std::size_t from,
                                                      std::chrono::milliseconds timeout) {
  std::optional<std::string> found;
  lines_.waitUntil(
      [&](const std::vector<std::string>& lines) {
        for (std::size_t i = from; i < lines.size(); ++i) {
          if (lines[i].rfind(prefix, 0) == 0) {
            found = lines[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::vector<std::string> FixtureWindow::waitForLines(const std::string& prefix, std::size_t count,
                                                     std::size_t from,
                                                     std::chrono::milliseconds timeout) {
  std::vector<std::string> found;
  lines_.waitUntil(
      [&](const std::vector<std::string>& lines) {
        // Cleared on each check so repeated wake-ups add no duplicates; on timeout the last scan's
        // matches are returned.
        found.clear();
        for (std::size_t i = from; i < lines.size(); ++i) {
          if (lines[i].rfind(prefix, 0) == 0) found.push_back(lines[i]);
        }
        return found.size() >= count;
      },
      timeout);
  return found;
}

std::string FixtureWindow::output() const {
  std::string text;
  for (const std::string& line : lines_.values()) text += line + "\n";
  return text;
}

void FixtureWindow::send(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = ::write(stdin_, text.data(), text.size());
}

void FixtureWindow::close() {
  if (stdin_ >= 0) ::close(stdin_);
  // Marking it closed makes close idempotent, so the destructor's call after an explicit one does
  // nothing.
  stdin_ = -1;
}

}  // namespace orvalith::testing
