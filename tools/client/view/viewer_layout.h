#pragma once

#include <optional>

#include "options/client_options.h"

namespace orvalith {

struct ViewRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The largest rectangle with the picture's aspect ratio, centred in the window.
ViewRect pictureRect(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight);

// Window position (x, y) over `picture` in an input record's 0-65535 units; none outside it.
std::optional<NormalizedPoint> normalizedPosition(const ViewRect& picture, int x, int y);
// The same with a position outside taken to the nearest edge: while a button is held, the
// pointer may leave the picture, and its release must still reach the host.
std::optional<NormalizedPoint> clampedPosition(const ViewRect& picture, int x, int y);

}  // namespace orvalith
