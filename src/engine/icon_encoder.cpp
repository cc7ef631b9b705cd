/*
 * Turns a set of icon images into one Base64 text: iconBase64 picks an image with chooseImage,
 * box-filters it to kIconSize x kIconSize RGBA with scaleToRGBA, encodes that as a PNG with
 * encodePNG, then Base64-encodes the PNG bytes. Each step takes only the previous step's result,
 * and no state is kept between calls.
 */
#include "engine/icon_encoder.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

namespace orvalith {
namespace {

// An image counts only with positive sides and at least width*height pixels, so scaleToRGBA can
// index any (x, y) inside the image without reading past `argb`.
bool usable(const IconImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.argb.size() >= static_cast<std::size_t>(image.width) * image.height;
}

// libpng's write callback: the io pointer is the vector handed to png_set_write_fn in encodePNG,
// and every chunk libpng emits is appended to it in order.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

// With kIconSize 64 and larger sides 32, 48, 128 and 256, this returns the 128 image; with only 16
// and 48 it returns the 48 one. The strict comparisons keep the first image found when sizes tie.
const IconImage* IconEncoder::chooseImage(const std::vector<IconImage>& images) {
  const IconImage* closestAbove = nullptr;
  const IconImage* largest = nullptr;
  for (const IconImage& image : images) {
    if (!usable(image)) continue;
    const int side = std::max(image.width, image.height);
    if (side >= kIconSize &&
        (!closestAbove || side < std::max(closestAbove->width, closestAbove->height))) {
      closestAbove = &image;
    }
    if (!largest || side > std::max(largest->width, largest->height)) largest = &image;
  }
  return closestAbove ? closestAbove : largest;
}

std::vector<std::uint8_t> IconEncoder::scaleToRGBA(const IconImage& image) {
  // Each target pixel averages the source area it covers (box filter; for upscaling the area is
  // smaller than a source pixel and this becomes nearest-neighbour weighting). Colours are
  // weighted by alpha so that transparent pixels do not darken the edges.
  std::vector<std::uint8_t> rgba(kIconSize * kIconSize * 4, 0);
  // Source pixels per target pixel: for a 48-wide image scaleX is 0.75, so target column 1 spans
  // source x 0.75 to 1.5 and takes source column 0 with weight 0.25 and column 1 with weight 0.5.
  const double scaleX = static_cast<double>(image.width) / kIconSize;
  const double scaleY = static_cast<double>(image.height) / kIconSize;
  for (int ty = 0; ty < kIconSize; ++ty) {
    const double y0 = ty * scaleY, y1 = (ty + 1) * scaleY;
    for (int tx = 0; tx < kIconSize; ++tx) {
      const double x0 = tx * scaleX, x1 = (tx + 1) * scaleX;
      double a = 0, r = 0, g = 0, b = 0, area = 0;
      for (int sy = static_cast<int>(y0); sy < std::min<double>(image.height, std::ceil(y1));
           ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        if (wy <= 0) continue;
        for (int sx = static_cast<int>(x0); sx < std::min<double>(image.width, std::ceil(x1));
             ++sx) {
          const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          if (wx <= 0) continue;
          const std::uint32_t p = image.argb[static_cast<std::size_t>(sy) * image.width + sx];
          const double w = wx * wy;
          // Colours are summed premultiplied by alpha, so a fully transparent pixel adds area but
          // no colour.
          const double pa = ((p >> 24) & 0xFF) / 255.0;
          a += w * pa;
          r += w * pa * ((p >> 16) & 0xFF);
          g += w * pa * ((p >> 8) & 0xFF);
          b += w * pa * (p & 0xFF);
          area += w;
        }
      }
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(ty) * kIconSize + tx) * 4];
      // Skipping here also avoids dividing by zero in `channel`.
      if (area <= 0 || a <= 0) continue;  // stays transparent
      const auto channel = [&](double premultiplied) {
        // Dividing by the summed alpha undoes the premultiplication: half an opaque red (255) and
        // half a transparent pixel give r = 127.5 and a = 0.5, so red stays 255 while alpha
        // becomes 0.5 / 1 * 255, rounded to 128.
        return static_cast<std::uint8_t>(std::clamp(std::lround(premultiplied / a), 0L, 255L));
      };
      out[0] = channel(r);
      out[1] = channel(g);
      out[2] = channel(b);
      out[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a / area * 255.0), 0L, 255L));
    }
  }
  return rgba;
}

std::vector<std::uint8_t> IconEncoder::encodePNG(const std::vector<std::uint8_t>& rgba, int width,
                                                 int height) {
  std::vector<std::uint8_t> out;
  // Rejects sizes whose rows would read past `rgba`; each row is width*4 bytes.
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) {
    return out;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return out;
  }
  // libpng reports errors by longjmp back here; only C frames lie between, so nothing is skipped.
  if (setjmp(png_jmpbuf(png))) {
    // Every libpng failure after this point lands here; output written so far is discarded so
    // callers see only the empty result.
    png_destroy_write_struct(&png, &info);
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, appendToVector, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, &rgba[static_cast<std::size_t>(y) * width * 4]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string IconEncoder::base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string IconEncoder::iconBase64(const std::vector<IconImage>& images) {
  const IconImage* image = chooseImage(images);
  if (!image) return {};
  const std::vector<std::uint8_t> png = encodePNG(scaleToRGBA(*image), kIconSize, kIconSize);
  // A failed PNG encoding yields empty text, the same as having no usable image.
  if (png.empty()) return {};
  return base64(png);
}

}  // namespace orvalith
