#pragma once

namespace orvalith {

// Runs the host with its desktop user interface on the X11 display until the user quits or
// SIGINT/SIGTERM arrives; every server is stopped before it returns. `argv[0]` names the program.
// Returns the process exit status.
int runGui(char* programName);

}  // namespace orvalith
