#pragma once

namespace orvalith {

// Runs the host without a GUI on the calling (main) thread until SIGINT or SIGTERM; with
// `shareWindow`, opens the desktop's window picker once the host runs. Returns the process exit
// status.
int runHeadless(bool shareWindow = false);

}  // namespace orvalith
