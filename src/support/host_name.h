#pragma once

#include <optional>
#include <string>

namespace orvalith {

// The computer's user-visible name: PRETTY_HOSTNAME from `machineInfoPath`, else the host name.
// None when the system gives neither.
std::optional<std::string> computerName(const std::string& machineInfoPath = "/etc/machine-info");

}  // namespace orvalith
