#pragma once

#include <string>

namespace orvalith {

// Renders the tray panel, every main-window section and every settings tab over a sample state
// (a sample desktop, no servers) into PNG files in `directory`, which is created if needed.
// Works on Qt's offscreen platform. Returns the process exit status.
int writeScreenshots(char* programName, const std::string& directory);

}  // namespace orvalith
