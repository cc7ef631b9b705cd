#pragma once

#include <optional>
#include <string>

namespace orvalith {

// The computer's user-visible name: PRETTY_HOSTNAME from `machineInfoPath`, else the host name.
// None when the system gives neither.
std::optional<std::string> computerName(const std::string& machineInfoPath = "/etc/machine-info");

// The name the host goes by: sent to headsets in the welcome and shown in the UI, so that a user
// recognises one in the other. "Linux Host" when the system gives none.
std::string hostName();

}  // namespace orvalith
