#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture_service.h"

namespace orvalith {

// Turns a window's icon images into the 64x64 PNG, Base64-encoded, that clients show.
class IconEncoder {
 public:
  static constexpr int kIconSize = 64;

  // The image closest in size above kIconSize (by its larger side), else the largest. Null when
  // `images` holds no usable image.
  static const IconImage* chooseImage(const std::vector<IconImage>& images);

  // `image` scaled to kIconSize x kIconSize (stretched to fill), averaged with premultiplied
  // alpha; the result is RGBA bytes, not premultiplied, row after row.
  static std::vector<std::uint8_t> scaleToRGBA(const IconImage& image);

  // A PNG (8-bit RGBA) of `rgba`; empty on failure.
  static std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgba, int width,
                                             int height);

  // Standard Base64 with padding and without line breaks.
  static std::string base64(const std::vector<std::uint8_t>& bytes);

  // chooseImage, scaleToRGBA, encodePNG, base64; empty text when there is no usable image.
  static std::string iconBase64(const std::vector<IconImage>& images);
};

}  // namespace orvalith
