#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signaling/window_info.h"

namespace orvalith {

// Where the viewer runs, as far as telling whether it shows its own desktop goes.
struct ViewerPlace {
  bool hostOnThisComputer = false;  // the host answers on loopback or on one of our addresses
  std::string title;                // the viewer window's title when the host listed windows
  std::optional<std::uint32_t> x11Window;  // the viewer window's id, when it is an X11 window
  std::string programName;                 // the name a desktop lists the viewer's window under
};

struct ViewerInputDecision {
  bool forward = true;
  std::string reason;  // why input is not forwarded; empty when it is
};

// Whether the viewer sends its pointer and keys to the host. Not when its own window is among
// the host's windows: the host drives the very desktop the viewer's pointer is on, and would
// pull that pointer out of the viewer as soon as it enters. `forced` (--input) sends all the same.
ViewerInputDecision decideViewerInput(const ViewerPlace& place,
                                      const std::vector<WindowInfo>& hostWindows, bool forced);

}  // namespace orvalith
