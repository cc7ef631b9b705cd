#pragma once

namespace orvalith {

// Runs the host without a GUI on the calling (main) thread until SIGINT or SIGTERM.
// Returns the process exit status.
int runHeadless();

}  // namespace orvalith
