#pragma once

namespace orvalith::portal {

// Sets up the PipeWire library once per process; any thread.
void initPipeWire();

}  // namespace orvalith::portal
