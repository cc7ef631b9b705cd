#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_waiter.h"

namespace orvalith::testing {

// The GTK fixture window (fixture_window.py) as a child process on the test's Wayland desktop:
// what it says on stdout is collected line by line, and closing it closes the window.
class FixtureWindow {
 public:
  // `options`: more of the script's options (e.g. "--animate").
  FixtureWindow(const std::string& title, int width, int height,
                const std::vector<std::string>& options = {});
  ~FixtureWindow();  // closes the window and waits (bounded) for the process
  FixtureWindow(const FixtureWindow&) = delete;
  FixtureWindow& operator=(const FixtureWindow&) = delete;

  // The first line from `from` on that starts with `prefix`, waited for (bounded).
  std::optional<std::string> waitForLine(
      const std::string& prefix, std::size_t from = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The lines from `from` on that start with `prefix`, once there are `count` of them (fewer
  // after the bounded wait).
  std::vector<std::string> waitForLines(
      const std::string& prefix, std::size_t count, std::size_t from = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t lineCount() const { return lines_.values().size(); }
  std::string output() const;
  // Sends a command line ("next", "first").
  void send(const std::string& line);
  // Closes the window: its process ends.
  void close();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  Recorder<std::string> lines_;
};

}  // namespace orvalith::testing
