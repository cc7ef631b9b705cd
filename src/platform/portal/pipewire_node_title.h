#pragma once

#include <cstdint>
#include <string>

namespace orvalith::portal {

// The title the desktop gave PipeWire node `nodeId` (its description or media name), read through
// the connection `fd` (closed here); empty when it has none. Waits at most a few seconds.
std::string pipeWireNodeTitle(int fd, std::uint32_t nodeId);

}  // namespace orvalith::portal
