#include "view/viewer_input_policy.h"

#include <algorithm>

namespace orvalith {
namespace {

// The same title, and the same X11 window or the same program: an id alone may belong to another
// X server's window, a title alone to anybody.
bool isViewerWindow(const ViewerPlace& place, const WindowInfo& window) {
  if (window.title != place.title) return false;
  if (place.x11Window && window.id == *place.x11Window) return true;
  return !place.programName.empty() &&
         (window.processName == place.programName || window.className == place.programName);
}

}  // namespace

ViewerInputDecision decideViewerInput(const ViewerPlace& place,
                                      const std::vector<WindowInfo>& hostWindows, bool forced) {
  if (forced || !place.hostOnThisComputer) return {};
  const bool ownDesktop =
      std::any_of(hostWindows.begin(), hostWindows.end(),
                  [&](const WindowInfo& w) { return isViewerWindow(place, w); });
  if (!ownDesktop) return {};
  return {false,
          "This viewer shows a window of its own desktop: input is not forwarded (it would move "
          "your own pointer). Use --input to forward anyway."};
}

}  // namespace orvalith
