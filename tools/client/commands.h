#pragma once

#include <ostream>
#include <vector>

#include "options/client_options.h"
#include "signaling/window_info.h"

namespace orvalith {

// Each command prints its results to `out` and its complaints to `err`, and returns the exit
// status: 0 success, 1 a protocol violation or a failed request, 2 the host could not be used.
int runDiscover(const ClientOptions& options, std::ostream& out, std::ostream& err);
int runList(const ClientOptions& options, std::ostream& out, std::ostream& err);
int runKeyframe(const ClientOptions& options, std::ostream& out, std::ostream& err);
int runInput(const ClientOptions& options, std::ostream& out, std::ostream& err);
int runResize(const ClientOptions& options, std::ostream& out, std::ostream& err);

int runCommand(const ClientOptions& options, std::ostream& out, std::ostream& err);

// The window table of `list`: id, size, title, class, process.
void printWindowTable(const std::vector<WindowInfo>& windows, std::ostream& out);

}  // namespace orvalith
