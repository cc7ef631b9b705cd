/*
 * Finds the computer's name, preferring PRETTY_HOSTNAME from a machine-info file over
 * gethostname(), with a fixed fallback in hostName().
 */
#include "support/host_name.h"

#include <unistd.h>

#include <fstream>

namespace orvalith {
namespace {

// machine-info is a shell-style assignment file; the value may be quoted.
std::optional<std::string> prettyHostName(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  const std::string key = "PRETTY_HOSTNAME=";
  while (std::getline(file, line)) {
    // rfind from position 0 is a prefix test, so only lines that begin with the key count; an
    // empty value moves on to later lines.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Quotes are stripped only when both ends match: "Lab PC" in double quotes gives Lab PC, while
    // mismatched quotes stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> computerName(const std::string& machineInfoPath) {
  if (auto pretty = prettyHostName(machineInfoPath)) return pretty;
  // One byte is held back and the buffer zeroed, so the name stays terminated even when
  // gethostname truncates it.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0')
    return std::string(buffer);
  return std::nullopt;
}

std::string hostName() { return computerName().value_or("Linux Host"); }

}  // namespace orvalith
