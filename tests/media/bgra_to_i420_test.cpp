/*
 * Tests convertBgraToI420, which writes a BGRA PixelBuffer into a full-size Y plane and half-size
 * U and V planes using BT.709 in limited or full range. Each chroma sample covers a 2x2 pixel
 * block. A floating-point reference supplies expected values. The tests check primaries exactly, a
 * random frame to within one step, that the vector body and the one-by-one row ends agree, and how
 * a picture larger or smaller than the frame is filled or cropped.
 */
#include "media/bgra_to_i420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace orvalith {
namespace {

struct Picture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  // Chroma sizes round up, so a 79-pixel width gives 40 chroma columns and a 9-row height gives 5
  // chroma rows.
  Picture(int w, int h)
      : width(w),
        height(h),
        y(static_cast<std::size_t>(w * h)),
        u(static_cast<std::size_t>((w + 1) / 2 * ((h + 1) / 2))),
        v(u.size()) {}
  I420Planes planes() {
    // Strides equal the plane widths, so each plane's rows are packed back to back, matching the
    // index arithmetic the tests use.
    return {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2, width, height};
  }
  int chromaWidth() const { return (width + 1) / 2; }
};

void setPixel(PixelBuffer& frame, int x, int y, int r, int g, int b) {
  // row(y) gives the start of row y in the buffer. Bytes go blue, green, red, then opaque alpha.
  std::uint8_t* p = frame.row(y) + 4 * x;
  p[0] = static_cast<std::uint8_t>(b);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(r);
  p[3] = 0xff;
}

void fill(PixelBuffer& frame, int r, int g, int b) {
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) setPixel(frame, x, y, r, g, b);
}

// BT.709 in floating point, rounded; r, g, b may be fractional (means of a 2x2 block).
struct Reference {
  double y, u, v;
};
// Worked case: full-range red 255 gives luma 0.2126 × 255 ≈ 54.2, rounded to 54. V = 128 + (255 −
// 54.2) / 1.5748 ≈ 255.5, clamped to 255, as the primaries table expects. Limited range maps luma
// 0..255 onto 16..235.
Reference reference(double r, double g, double b, H264ColorRange range) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const bool limited = range == H264ColorRange::limited;
  const double luma = kr * r + kg * g + kb * b;
  const double ys = limited ? 219.0 / 255 : 1.0, cs = limited ? 224.0 / 255 : 1.0;
  return {std::clamp((limited ? 16 : 0) + ys * luma, 0.0, 255.0),
          std::clamp(128 + cs * (b - luma) / (2 * (1 - kb)), 0.0, 255.0),
          std::clamp(128 + cs * (r - luma) / (2 * (1 - kr)), 0.0, 255.0)};
}

TEST(BgraToI420Test, PrimaryColoursMatchBt709InBothRanges) {
  struct Case {
    int r, g, b;
    H264ColorRange range;
    int y, u, v;
  };
  const Case cases[] = {
      {255, 255, 255, H264ColorRange::limited, 235, 128, 128},
      {0, 0, 0, H264ColorRange::limited, 16, 128, 128},
      {255, 0, 0, H264ColorRange::limited, 63, 102, 240},
      {0, 255, 0, H264ColorRange::limited, 173, 42, 26},
      {0, 0, 255, H264ColorRange::limited, 32, 240, 118},
      {255, 255, 255, H264ColorRange::full, 255, 128, 128},
      {0, 0, 0, H264ColorRange::full, 0, 128, 128},
      {255, 0, 0, H264ColorRange::full, 54, 99, 255},
      {0, 0, 255, H264ColorRange::full, 18, 255, 116},  // U is 255.5 before the clamp
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b << " full "
                                      << (c.range == H264ColorRange::full));
    // Wide enough for whole vectors and a row end done one by one: both are checked.
    PixelBuffer frame(36, 2);
    fill(frame, c.r, c.g, c.b);
    Picture picture(36, 2);
    convertBgraToI420(frame, picture.planes(), c.range);
    // Offset 36 is row 1. Column 35 is the last pixel and column 5 lies in the body.
    for (int x : {5, 35}) EXPECT_EQ(picture.y[static_cast<std::size_t>(36 + x)], c.y) << x;
    // Chroma column 17 is the last of the 18, covering pixels 34-35.
    for (int cx : {1, 17}) {
      EXPECT_EQ(picture.u[static_cast<std::size_t>(cx)], c.u) << cx;
      EXPECT_EQ(picture.v[static_cast<std::size_t>(cx)], c.v) << cx;
    }
  }
}

TEST(BgraToI420Test, RandomFrameAgreesWithFloatingPointWithinOne) {
  // A fixed seed makes the frame, and so any failure, repeat from run to run.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto range : {H264ColorRange::limited, H264ColorRange::full}) {
    PixelBuffer frame(70, 9);  // odd height, widths past one vector
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x)
        setPixel(frame, x, y, byte(random), byte(random), byte(random));
    Picture picture(70, 9);
    convertBgraToI420(frame, picture.planes(), range);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const std::uint8_t* p = frame.row(y) + 4 * x;
        const double expected = reference(p[2], p[1], p[0], range).y;
        // Allows one step of difference from the rounded floating-point value.
        ASSERT_NEAR(picture.y[static_cast<std::size_t>(y * picture.width + x)], expected, 1.0)
            << x << "," << y;
      }
    }
    for (int cy = 0; cy < (picture.height + 1) / 2; ++cy) {
      for (int cx = 0; cx < picture.chromaWidth(); ++cx) {
        double r = 0, g = 0, b = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            // Coordinates clamp to the last row and column, so the ninth row's block counts row 8
            // twice, the same edge repetition the padding test shows.
            const std::uint8_t* p = frame.row(std::min(2 * cy + dy, frame.height() - 1)) +
                                    4 * std::min(2 * cx + dx, frame.width() - 1);
            r += p[2] / 4.0;
            g += p[1] / 4.0;
            b += p[0] / 4.0;
          }
        }
        const Reference expected = reference(r, g, b, range);
        const auto i = static_cast<std::size_t>(cy * picture.chromaWidth() + cx);
        ASSERT_NEAR(picture.u[i], expected.u, 1.0) << cx << "," << cy;
        ASSERT_NEAR(picture.v[i], expected.v, 1.0) << cx << "," << cy;
      }
    }
  }
}

TEST(BgraToI420Test, VectorBodyAndRowEndsComputeAlike) {
  // Columns 64-78 repeat columns 0-14: the first are done in whole vectors where the processor
  // has them (16 pixels, 8 blocks each), the last always one by one, and each must give the same
  // values.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  PixelBuffer frame(79, 4);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < 64; ++x) setPixel(frame, x, y, byte(random), byte(random), byte(random));
    // 15 pixels × 4 bytes = 60 bytes copied to columns 64-78 of the same row.
    std::copy_n(frame.row(y), 15 * 4, frame.row(y) + 64 * 4);
  }
  for (auto range : {H264ColorRange::limited, H264ColorRange::full}) {
    Picture picture(79, 4);
    convertBgraToI420(frame, picture.planes(), range);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < 15; ++x) {
        const auto row = static_cast<std::size_t>(y * picture.width);
        EXPECT_EQ(picture.y[row + 64 + x], picture.y[row + x]) << x << "," << y;
      }
    }
    for (int cy = 0; cy < 2; ++cy) {
      for (int cx = 0; cx < 7; ++cx) {
        const auto row = static_cast<std::size_t>(cy * picture.chromaWidth());
        // Chroma column 32 covers pixels 64-65, the copy of the block at column 0. Seven columns
        // reach pixel 77, and column 39 is left out because it covers pixel 78 plus padding.
        EXPECT_EQ(picture.u[row + 32 + cx], picture.u[row + cx]) << cx << "," << cy;
        EXPECT_EQ(picture.v[row + 32 + cx], picture.v[row + cx]) << cx << "," << cy;
      }
    }
  }
}

TEST(BgraToI420Test, LargerPictureRepeatsTheLastColumnAndRowSmallerOneCrops) {
  // Left half black, right column white; bottom row red.
  PixelBuffer frame(3, 3);
  fill(frame, 0, 0, 0);
  for (int y = 0; y < 3; ++y) setPixel(frame, 2, y, 255, 255, 255);
  for (int x = 0; x < 3; ++x) setPixel(frame, x, 2, 255, 0, 0);

  Picture larger(6, 5);
  convertBgraToI420(frame, larger.planes(), H264ColorRange::limited);
  // Columns 3-5 repeat white column 2 (235) and rows 3-4 repeat red row 2 (63). These are the same
  // values as in the primaries table.
  const std::vector<std::uint8_t> expectedY = {
      16, 16, 235, 235, 235, 235,  //
      16, 16, 235, 235, 235, 235,  //
      63, 63, 63,  63,  63,  63,   //
      63, 63, 63,  63,  63,  63,   //
      63, 63, 63,  63,  63,  63,
  };
  EXPECT_EQ(larger.y, expectedY);
  // Chroma index 2 is row 0, column 2, covering pixels 4-5 of rows 0-1, all padding copied from
  // white.
  EXPECT_EQ(larger.u[2], 128);  // a block of padding white
  // With 3 chroma columns, index 8 is chroma row 2, column 2, covering picture row 4 and columns
  // 4-5, all padding copied from red.
  EXPECT_EQ(larger.v[8], 240);  // a block of padding red

  Picture smaller(2, 2);
  convertBgraToI420(frame, smaller.planes(), H264ColorRange::limited);
  // A 2x2 picture takes only the top-left pixels, which are all black, giving limited-range 16.
  EXPECT_EQ(smaller.y, (std::vector<std::uint8_t>{16, 16, 16, 16}));
}

}  // namespace
}  // namespace orvalith
