/*
 * Converts BGRA frames to I420 planes using fixed-point BT.709 arithmetic. coefficientsFor derives
 * integer weights for the chosen range. convertBgraToI420 then walks the picture two rows at a
 * time, writing both luma rows and then one chroma row from the same source rows. Each row goes
 * through the vector rows when the processor has them, and the portable loops finish what remains.
 * Blocks at the right edge that reach past the frame or into an odd last column go through
 * chromaOf. Rows and columns outside the frame are clamped to the frame's last ones.
 */
#include "media/bgra_to_i420.h"

#include <algorithm>
#include <cmath>

#include "media/bgra_to_i420_rows.h"

namespace orvalith {
namespace {

using bgra_to_i420::Coefficients;
using bgra_to_i420::kChromaShift;
using bgra_to_i420::kLumaShift;

constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1.0 - kKr - kKb;

// Scales by 2^15 and rounds to the nearest integer: 0.2126 becomes 6966.56 and then 6967.
std::int16_t fixed(double value) {
  return static_cast<std::int16_t>(std::lround(value * (1 << kLumaShift)));
}

Coefficients coefficientsFor(H264ColorRange range) {
  const bool limited = range == H264ColorRange::limited;
  // Limited range squeezes luma into 219 steps above 16 and chroma into 224 steps around 128.
  const double ys = limited ? 219.0 / 255.0 : 1.0;
  const double cs = limited ? 224.0 / 255.0 : 1.0;
  const double cbScale = cs / (2.0 * (1.0 - kKb));
  const double crScale = cs / (2.0 * (1.0 - kKr));
  Coefficients k{};
  k.yr = fixed(kKr * ys);
  k.yg = fixed(kKg * ys);
  k.yb = fixed(kKb * ys);
  // Holds 16 for limited range, plus half a step so that the right shift rounds instead of
  // truncating.
  k.yOffset = ((limited ? 16 : 0) << kLumaShift) + (1 << (kLumaShift - 1));
  k.ur = fixed(-kKr * cbScale);
  k.ug = fixed(-kKg * cbScale);
  k.ub = fixed((1.0 - kKb) * cbScale);
  k.vr = fixed((1.0 - kKr) * crScale);
  k.vg = fixed(-kKg * crScale);
  k.vb = fixed(-kKb * crScale);
  // Centres chroma at 128, again with half a step added for rounding. The two extra shift bits
  // divide the four-pixel sums by four, which gives the block mean.
  k.cOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1));
  return k;
}

std::uint8_t saturate(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// The portable loops: the whole row where the processor lacks the vector rows, else the few
// pixels at its end. Their arithmetic is the vector rows' exactly.
void lumaRow(const std::uint32_t* __restrict src, std::uint8_t* __restrict dst, int count,
             const Coefficients& k) {
  const int done =
      bgra_to_i420::haveVectorRows() ? bgra_to_i420::lumaRowVector(src, dst, count, k) : 0;
  for (int x = done; x < count; ++x) {
    const std::uint32_t p = src[x];
    const std::int32_t b = static_cast<std::int32_t>(p & 0xff);
    const std::int32_t g = static_cast<std::int32_t>((p >> 8) & 0xff);
    const std::int32_t r = static_cast<std::int32_t>((p >> 16) & 0xff);
    const std::int32_t y = (k.yr * r + k.yg * g + k.yb * b + k.yOffset) >> kLumaShift;
    // All luma weights and the offset are positive, so only the top of the range needs a cap. The
    // three rounded full-range weights sum to 32769, slightly more than one.
    dst[x] = static_cast<std::uint8_t>(std::min(y, 255));
  }
}

void chromaRow(const std::uint32_t* __restrict row0, const std::uint32_t* __restrict row1,
               std::uint8_t* __restrict u, std::uint8_t* __restrict v, int pairs,
               const Coefficients& k) {
  const int done = bgra_to_i420::haveVectorRows()
                       ? bgra_to_i420::chromaRowVector(row0, row1, u, v, pairs, k)
                       : 0;
  for (int i = done; i < pairs; ++i) {
    const std::uint32_t p0 = row0[2 * i], p1 = row0[2 * i + 1];
    const std::uint32_t p2 = row1[2 * i], p3 = row1[2 * i + 1];
    // Blue and red sum in separate 16-bit halves (at most 4 x 255), likewise green.
    const std::uint32_t br =
        (p0 & 0x00ff00ffu) + (p1 & 0x00ff00ffu) + (p2 & 0x00ff00ffu) + (p3 & 0x00ff00ffu);
    const std::uint32_t ga = ((p0 >> 8) & 0x00ff00ffu) + ((p1 >> 8) & 0x00ff00ffu) +
                             ((p2 >> 8) & 0x00ff00ffu) + ((p3 >> 8) & 0x00ff00ffu);
    // The 0x00ff00ff mask keeps bytes 0 and 2, so b sits in the low half of br and r in the high
    // half. Alpha lands in the high half of ga and is never read.
    const std::int32_t b = static_cast<std::int32_t>(br & 0xffff);
    const std::int32_t r = static_cast<std::int32_t>(br >> 16);
    const std::int32_t g = static_cast<std::int32_t>(ga & 0xffff);
    u[i] = saturate((k.ur * r + k.ug * g + k.ub * b + k.cOffset) >> kChromaShift);
    v[i] = saturate((k.vr * r + k.vg * g + k.vb * b + k.cOffset) >> kChromaShift);
  }
}

// Uses the same arithmetic as chromaRow, applied to a block gathered from clamped columns, so edge
// blocks match the inner ones.
void chromaOf(const std::uint32_t (&p)[4], const Coefficients& k, std::uint8_t& u,
              std::uint8_t& v) {
  std::int32_t b = 0, g = 0, r = 0;
  for (std::uint32_t pixel : p) {
    b += static_cast<std::int32_t>(pixel & 0xff);
    g += static_cast<std::int32_t>((pixel >> 8) & 0xff);
    r += static_cast<std::int32_t>((pixel >> 16) & 0xff);
  }
  u = saturate((k.ur * r + k.ug * g + k.ub * b + k.cOffset) >> kChromaShift);
  v = saturate((k.vr * r + k.vg * g + k.vb * b + k.cOffset) >> kChromaShift);
}

// Reads each BGRA pixel as one 32-bit word, so on a little-endian host blue is the low byte.
const std::uint32_t* pixelRow(const PixelBuffer& frame, int y) {
  return reinterpret_cast<const std::uint32_t*>(frame.row(y));
}

}  // namespace

void convertBgraToI420(const PixelBuffer& frame, const I420Planes& picture, H264ColorRange range) {
  if (frame.width() <= 0 || frame.height() <= 0) return;
  const Coefficients k = coefficientsFor(range);
  const int width = picture.width, height = picture.height;
  const int frameWidth = frame.width(), frameHeight = frame.height();
  // The columns actually read from the frame. Columns past it are filled in afterwards.
  const int inside = std::min(width, frameWidth);
  const int fastPairs = inside / 2;
  // Rounds up for an odd width: 5 columns give 3 chroma samples.
  const int chromaWidth = (width + 1) / 2;

  // Both planes in one pass over each pair of rows: the rows' second read, for chroma, then
  // comes from the cache instead of memory.
  for (int cy = 0; cy < (height + 1) / 2; ++cy) {
    for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
      // Rows below the frame reuse the frame's last row.
      const std::uint32_t* src = pixelRow(frame, std::min(y, frameHeight - 1));
      std::uint8_t* dst = picture.y + static_cast<std::ptrdiff_t>(picture.strideY) * y;
      lumaRow(src, dst, inside, k);
      // Repeats the last converted luma value across the columns the frame does not cover. It does
      // nothing when inside equals width.
      std::fill(dst + inside, dst + width, dst[inside - 1]);
    }
    const int y0 = std::min(2 * cy, frameHeight - 1);
    // Clamping to height - 1 makes the last chroma row of an odd-height picture use its final luma
    // row twice.
    const int y1 = std::min({2 * cy + 1, height - 1, frameHeight - 1});
    const std::uint32_t* row0 = pixelRow(frame, y0);
    const std::uint32_t* row1 = pixelRow(frame, y1);
    std::uint8_t* u = picture.u + static_cast<std::ptrdiff_t>(picture.strideU) * cy;
    std::uint8_t* v = picture.v + static_cast<std::ptrdiff_t>(picture.strideV) * cy;
    chromaRow(row0, row1, u, v, fastPairs, k);
    // For example, a width and frame width of 5 give fastPairs 2 and chromaWidth 3. Block 2 then
    // has x0 = 4 and x1 = min(5, 4, 4) = 4, so column 4 stands in for both columns.
    for (int cx = fastPairs; cx < chromaWidth; ++cx) {
      const int x0 = std::min(2 * cx, frameWidth - 1);
      const int x1 = std::min({2 * cx + 1, width - 1, frameWidth - 1});
      const std::uint32_t block[4] = {row0[x0], row0[x1], row1[x0], row1[x1]};
      chromaOf(block, k, u[cx], v[cx]);
    }
  }
}

}  // namespace orvalith
