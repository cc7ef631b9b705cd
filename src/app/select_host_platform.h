#pragma once

#include "platform/host_platform.h"

namespace orvalith {

// The backends this desktop offers, probed once at start-up; logs each choice and why. The only
// place that names X11, Wayland, PulseAudio and x264: both entry points run on what it returns.
HostPlatform selectHostPlatform();

}  // namespace orvalith
