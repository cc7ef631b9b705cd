/*
 * Reads a process's command name from /proc, giving empty for non-positive pids or unreadable
 * files.
 */
#include "platform/process_name.h"

#include <fmt/format.h>

#include <fstream>

namespace orvalith {

std::string processName(std::int32_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace orvalith
