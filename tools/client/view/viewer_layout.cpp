/*
 * Maps between the viewer window and the streamed picture. pictureRect fits the picture into the
 * window, and normalizedPosition turns a window pixel inside that rectangle into the 0-65535 units
 * an input record carries. clampedPosition first moves a position outside the rectangle onto its
 * nearest edge pixel, so it gives none only for an empty rectangle.
 */
#include "view/viewer_layout.h"

#include <algorithm>
#include <cstdint>

namespace orvalith {

ViewRect pictureRect(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight) {
  // Any size of zero or less gives an empty rectangle, which both position functions then reject.
  if (windowWidth <= 0 || windowHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return {};
  // Compare the two aspect ratios without division: whichever side is the tighter fit decides.
  const auto ww = static_cast<std::int64_t>(windowWidth);
  const auto wh = static_cast<std::int64_t>(windowHeight);
  ViewRect rect;
  // Example: a 1280x720 window and a 1920x1080 picture give 1382400 on each side, so the width is
  // kept and the height is 1280*1080/1920 = 720. The max of 1 keeps an extreme ratio from giving a
  // zero side.
  if (ww * pictureHeight <= wh * pictureWidth) {
    rect.width = windowWidth;
    rect.height = static_cast<int>(std::max<std::int64_t>(1, ww * pictureHeight / pictureWidth));
  } else {
    rect.height = windowHeight;
    rect.width = static_cast<int>(std::max<std::int64_t>(1, wh * pictureWidth / pictureHeight));
  }
  rect.x = (windowWidth - rect.width) / 2;
  rect.y = (windowHeight - rect.height) / 2;
  return rect;
}

std::optional<NormalizedPoint> normalizedPosition(const ViewRect& picture, int x, int y) {
  if (picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const int dx = x - picture.x;
  const int dy = y - picture.y;
  if (dx < 0 || dy < 0 || dx >= picture.width || dy >= picture.height) return std::nullopt;
  // Pixel centres: the first pixel is a little right of 0, the last a little left of 65535.
  const auto scale = [](int offset, int size) {
    // For a picture 1280 wide, offset 0 gives 1*65535/2560 = 25 and offset 1279 gives
    // 2559*65535/2560 = 65509.
    return static_cast<std::uint16_t>((2 * static_cast<std::int64_t>(offset) + 1) * 65535 /
                                      (2 * static_cast<std::int64_t>(size)));
  };
  return NormalizedPoint{scale(dx, picture.width), scale(dy, picture.height)};
}

std::optional<NormalizedPoint> clampedPosition(const ViewRect& picture, int x, int y) {
  if (picture.width <= 0 || picture.height <= 0) return std::nullopt;
  return normalizedPosition(picture, std::clamp(x, picture.x, picture.x + picture.width - 1),
                            std::clamp(y, picture.y, picture.y + picture.height - 1));
}

}  // namespace orvalith
