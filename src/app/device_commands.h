#pragma once

#include <ostream>
#include <string>

#include "settings/orvalith_settings.h"

namespace orvalith {

// The headless answers to devices that ask to stream: `orvalith-host --approve ADDRESS` and its
// kin change the settings file, which a running host reads again within a second.
enum class DeviceCommand { approve, deny, forget, list };

// Runs `command` on `settings` (`address` unused for `list`), writes what it did to `out` and
// what went wrong to `err`; returns the process's exit status.
int runDeviceCommand(DeviceCommand command, const std::string& address, OrvalithSettings& settings,
                     std::ostream& out, std::ostream& err);

}  // namespace orvalith
