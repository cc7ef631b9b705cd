#pragma once

#include "app/app_state.h"

namespace orvalith {

// The platform services of an X11 desktop: Composite/SHM capture, x264, XTEST input, EWMH window
// control and PulseAudio. Both the headless and the GUI entry run on it.
HostPlatform x11HostPlatform();

}  // namespace orvalith
