/*
 * Checks computerName against temporary machine-info files. PRETTY_HOSTNAME is read with double,
 * single or no quotes, and other lines are skipped. An empty value, no such line or a missing file
 * falls back to the system host name.
 */
#include "support/host_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvalith {
namespace {

std::string systemHostName() {
  char buffer[256] = {};
  // One byte is held back so the name stays terminated if gethostname truncates it.
  return ::gethostname(buffer, sizeof buffer - 1) == 0 ? std::string(buffer) : std::string();
}

// The pretty name a user gave the machine wins; without one the system's host name is used.
TEST(HostName, PrettyNameFromMachineInfoElseTheSystemsHostName) {
  // The process id keeps separate test processes from sharing the file.
  const auto path =
      std::filesystem::path(::testing::TempDir()) / ("machine-info-" + std::to_string(::getpid()));
  struct Case {
    const char* contents;
    std::string expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Living Room PC\"\n", "Living Room PC"},
      {"CHASSIS=desktop\nPRETTY_HOSTNAME='Desk'\n", "Desk"},
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\"\"\n", systemHostName()},
      {"CHASSIS=laptop\n", systemHostName()},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.contents);
    std::ofstream(path) << entry.contents;
    EXPECT_EQ(computerName(path.string()), entry.expected);
  }
  EXPECT_EQ(computerName((path.parent_path() / "missing").string()), systemHostName());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace orvalith
