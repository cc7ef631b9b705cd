/*
 * Tests fitWithin, which shrinks a picture size so that no side passes a limit while keeping its
 * aspect, and FrameScaler, which scales four-byte pixel frames by averaging the input area under
 * each output pixel. The output is compared with referenceSample, a double-precision area mean,
 * and must not change with the number of threads. Other tests check where coloured blocks land,
 * that fine stripes are averaged, and that output frames come from a pool and are never handed out
 * twice while held.
 */
#include "media/frame_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace orvalith {
namespace {

// Fields are in the frames' byte order: blue, green, red.
struct Colour {
  std::uint8_t b, g, r;
};
constexpr Colour kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

// Fills the half-open rectangle [x0,x1) x [y0,y1) with an opaque colour.
void fill(PixelBuffer& frame, int x0, int y0, int x1, int y1, Colour colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = frame.row(y) + 4 * x;
      p[0] = colour.b, p[1] = colour.g, p[2] = colour.r, p[3] = 0xff;
    }
  }
}

// A pixel matches only if its alpha is also 0xff.
bool isColour(const PixelBuffer& frame, int x, int y, Colour colour) {
  const std::uint8_t* p = frame.row(y) + 4 * x;
  return p[0] == colour.b && p[1] == colour.g && p[2] == colour.r && p[3] == 0xff;
}

// Whether every pixel of the rectangle has `colour` exactly.
::testing::AssertionResult allColour(const PixelBuffer& frame, int x0, int y0, int x1, int y1,
                                     Colour colour) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!isColour(frame, x, y, colour)) {
        const std::uint8_t* p = frame.row(y) + 4 * x;
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
               << int(p[2]) << "," << int(p[3]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Every byte is random, alpha included, and the seed makes the frame repeatable.
std::shared_ptr<PixelBuffer> randomFrame(int width, int height, unsigned seed) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 4 * width; ++x) frame->row(y)[x] = static_cast<std::uint8_t>(random());
  }
  return frame;
}

// Each output pixel the mean of the input area it covers, in double precision.
double referenceSample(const PixelBuffer& in, int outWidth, int outHeight, int x, int y, int c) {
  // rx and ry are the input pixels per output pixel along each axis.
  const double rx = static_cast<double>(in.width()) / outWidth;
  const double ry = static_cast<double>(in.height()) / outHeight;
  // ceil takes in a column that is only partly covered, and min keeps it inside the frame.
  const int x0 = static_cast<int>(x * rx), x1 = std::min(in.width(), int(std::ceil((x + 1) * rx)));
  const int y0 = static_cast<int>(y * ry), y1 = std::min(in.height(), int(std::ceil((y + 1) * ry)));
  double sum = 0;
  for (int iy = y0; iy < y1; ++iy) {
    // wy is how much of input row iy falls in the output row's span. With ry = 2.5 and y = 1, the
    // span is 2.5 to 5, so row 2 weighs 0.5 and rows 3 and 4 weigh 1, which adds up to 2.5.
    const double wy = std::min(iy + 1.0, (y + 1) * ry) - std::max<double>(iy, y * ry);
    for (int ix = x0; ix < x1; ++ix) {
      const double wx = std::min(ix + 1.0, (x + 1) * rx) - std::max<double>(ix, x * rx);
      sum += wx * wy * in.row(iy)[4 * ix + c];
    }
  }
  // The weights add up to rx * ry, so dividing by it gives the mean.
  return sum / (rx * ry);
}

TEST(FitWithinTest, ShrinksOnlyPicturesLongerThanTheLimitKeepingTheirAspect) {
  struct Case {
    PictureSize size, expected;
  };
  for (const auto& c : {
           // 4096/5000 = 0.8192, and 1200 * 0.8192 = 983.04, so the result is 983.
           Case{{5000, 1200}, {4096, 983}},  // 983.04
           Case{{1200, 5000}, {983, 4096}},
           Case{{8192, 4607}, {4096, 2304}},  // 2303.5 rounds up
           Case{{4097, 4097}, {4096, 4096}},
           Case{{32767, 1}, {4096, 1}},  // never thinner than a pixel
           Case{{4096, 4096}, {4096, 4096}},
           Case{{4096, 100}, {4096, 100}},
           Case{{630, 470}, {630, 470}},
       }) {
    SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height);
    // Sizes whose longest side is at most the limit come back unchanged.
    EXPECT_EQ(fitWithin(c.size, 4096), c.expected);
  }
}

TEST(FrameScalerTest, QuadrantsAndAnEdgeMarkerLandWhereTheyBelong) {
  // 5000x1200 to 4096x983: the columns split at 2500 and 4990 map to 2048 and 4087.8, the rows
  // split at 600 to 491.5.
  PixelBuffer input(5000, 1200);
  fill(input, 0, 0, 2500, 600, kRed);
  fill(input, 2500, 0, 5000, 600, kGreen);
  fill(input, 0, 600, 2500, 1200, kBlue);
  fill(input, 2500, 600, 5000, 1200, kWhite);
  fill(input, 4990, 0, 5000, 600, kBlack);  // at the window's far right edge
  input.presentationTime = 12.25;

  // The error message below treats the second argument as the number of threads.
  FrameScaler scaler(fitWithin({5000, 1200}, 4096), 3);
  const auto output = scaler.scale(input);
  ASSERT_TRUE(output);
  ASSERT_EQ(output->width(), 4096);
  ASSERT_EQ(output->height(), 983);
  EXPECT_EQ(output->presentationTime, 12.25);

  // The ranges leave out row 491 and column 4087, which each straddle two blocks.
  EXPECT_TRUE(allColour(*output, 0, 0, 2048, 491, kRed));
  EXPECT_TRUE(allColour(*output, 2048, 0, 4087, 491, kGreen));
  EXPECT_TRUE(allColour(*output, 4088, 0, 4096, 491, kBlack));
  EXPECT_TRUE(allColour(*output, 0, 492, 2048, 983, kBlue));
  EXPECT_TRUE(allColour(*output, 2048, 492, 4096, 983, kWhite));
  // Where the areas meet, the pixel that covers both mixes them.
  EXPECT_GT(output->row(491)[4 * 100 + 0], 100);   // blue from below
  EXPECT_GT(output->row(491)[4 * 100 + 2], 100);   // red from above
  EXPECT_GT(output->row(100)[4 * 4087 + 1], 100);  // 0.8 green, 0.2 the black marker
  EXPECT_LT(output->row(100)[4 * 4087 + 1], 255);
}

TEST(FrameScalerTest, AveragesDetailThatPointSamplingWouldDropOrDouble) {
  // One-pixel black and white columns: each output pixel covers parts of several.
  struct Case {
    int inWidth, outWidth, low, high;
  };
  // At 200 to 100, each output pixel covers exactly one white and one black column, so it gets 127
  // or 128. At 5000 to 4096 the share of white varies from pixel to pixel, but the average across
  // the row stays at 127.5.
  for (const auto& c : {Case{200, 100, 127, 128}, Case{5000, 4096, 40, 215}}) {
    SCOPED_TRACE(::testing::Message() << c.inWidth << " to " << c.outWidth);
    PixelBuffer input(c.inWidth, 4);
    // Even columns are white and odd columns are black.
    for (int x = 0; x < c.inWidth; x += 2) fill(input, x, 0, x + 1, 4, kWhite);
    for (int x = 1; x < c.inWidth; x += 2) fill(input, x, 0, x + 1, 4, kBlack);
    FrameScaler scaler({static_cast<std::uint32_t>(c.outWidth), 4}, 1);
    const auto output = scaler.scale(input);
    double sum = 0;
    for (int x = 0; x < c.outWidth; ++x) {
      const int value = output->row(2)[4 * x + 1];
      ASSERT_GE(value, c.low) << "column " << x;
      ASSERT_LE(value, c.high) << "column " << x;
      sum += value;
    }
    EXPECT_NEAR(sum / c.outWidth, 127.5, 1.0);
  }
}

TEST(FrameScalerTest, AgreesWithAnAreaMeanAndLeavesPicturesOfItsOwnSizeAlone) {
  struct Case {
    int inWidth, inHeight, outWidth, outHeight;
  };
  for (const auto& c : {Case{613, 149, 500, 121}, Case{37, 23, 16, 9}, Case{80, 24, 10, 3},
                        Case{3, 100, 1, 40}, Case{9, 5, 9, 5}, Case{64, 64, 64, 64}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.inWidth << "x" << c.inHeight << " to " << c.outWidth << "x" << c.outHeight);
    // Seeding with the width gives each case its own repeatable frame.
    const auto input = randomFrame(c.inWidth, c.inHeight, static_cast<unsigned>(c.inWidth));
    const PictureSize size{static_cast<std::uint32_t>(c.outWidth),
                           static_cast<std::uint32_t>(c.outHeight)};
    FrameScaler single(size, 1), several(size, 3);
    const auto output = single.scale(*input);
    const auto shared = several.scale(*input);
    // When the size does not change, the output must match the input byte for byte.
    const bool sameSize = c.inWidth == c.outWidth && c.inHeight == c.outHeight;
    int worst = 0;
    for (int y = 0; y < c.outHeight; ++y) {
      // One thread and three threads must give exactly the same rows.
      ASSERT_EQ(0, std::memcmp(output->row(y), shared->row(y), 4 * std::size_t(c.outWidth)))
          << "row " << y << " differs between one and three threads";
      for (int x = 0; x < c.outWidth; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          const double expected = referenceSample(*input, c.outWidth, c.outHeight, x, y, ch);
          // worst is the largest rounded difference over all four channels, alpha included.
          worst =
              std::max(worst, int(std::lround(std::abs(output->row(y)[4 * x + ch] - expected))));
        }
      }
      if (sameSize) {
        EXPECT_EQ(0, std::memcmp(output->row(y), input->row(y), 4 * std::size_t(c.outWidth)));
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(FrameScalerTest, OutputFramesComeFromAPoolAndAreNeverHandedOutTwice) {
  const auto input = randomFrame(50, 40, 7);
  FrameScaler scaler({20, 16}, 2);
  // The returned frame is a temporary, so it goes back to the pool at the end of this statement.
  const std::uint8_t* first = scaler.scale(*input)->data();
  const auto second = scaler.scale(*input);  // the first went back when it was dropped
  EXPECT_EQ(second->data(), first);
  std::vector<std::shared_ptr<PixelBuffer>> held{second};
  for (std::size_t i = 0; i < FrameScaler::kOutputFrames + 1; ++i) {
    held.push_back(scaler.scale(*input));
  }
  std::set<const std::uint8_t*> distinct;
  for (const auto& frame : held) {
    distinct.insert(frame->data());
    // The same input must give the same row in every frame, reused or new.
    EXPECT_EQ(0, std::memcmp(frame->row(7), second->row(7), 4 * 20));
  }
  EXPECT_EQ(distinct.size(), held.size());

  // An empty input frame gives an empty result.
  EXPECT_FALSE(scaler.scale(PixelBuffer(0, 0)));
}

}  // namespace
}  // namespace orvalith
