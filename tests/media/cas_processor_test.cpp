/*
 * Tests CASProcessor, a contrast-adaptive sharpening filter over pixel buffers whose pixels are
 * four bytes in blue, green, red, alpha order. Results are checked against referenceCas, a plain
 * double-precision version of the kernel, on flat frames, a thin bright line, random frames of odd
 * and tiny sizes, and concurrent calls on one processor. Further tests cover reuse of output
 * frames from a pool and the log record written on construction. SetUp empties the shared log
 * store before each test, so the log assertions see only that test's records.
 */
#include "media/cas_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "support/log_store.h"

namespace orvalith {
namespace {

// Builds a frame of one opaque colour, writing the four bytes of each pixel through row(y).
std::shared_ptr<PixelBuffer> uniform(int width, int height, std::uint8_t b, std::uint8_t g,
                                     std::uint8_t r) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame->row(y) + 4 * x;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0xff;
    }
  }
  return frame;
}

// Reads one byte of one pixel, where channel 0 to 3 is blue, green, red, alpha; it does no bounds
// check.
std::uint8_t at(const PixelBuffer& frame, int x, int y, int channel) {
  return frame.row(y)[4 * x + channel];
}

// The kernel on the 0..1 scale in double precision, read literally, with edge pixels repeated.
std::shared_ptr<PixelBuffer> referenceCas(const PixelBuffer& in, float sharpness) {
  auto out = std::make_shared<PixelBuffer>(in.width(), in.height());
  // Clamping repeats the border, so at x = 0 the left neighbours read column 0 again, and a 1x1
  // frame sees only itself.
  auto sample = [&](int x, int y, int c) {
    x = std::clamp(x, 0, in.width() - 1);
    y = std::clamp(y, 0, in.height() - 1);
    return at(in, x, y, c) / 255.0;
  };
  for (int y = 0; y < in.height(); ++y) {
    for (int x = 0; x < in.width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const double a = sample(x - 1, y - 1, c), b = sample(x, y - 1, c),
                     cc = sample(x + 1, y - 1, c);
        const double d = sample(x - 1, y, c), e = sample(x, y, c), f = sample(x + 1, y, c);
        const double g = sample(x - 1, y + 1, c), h = sample(x, y + 1, c),
                     i = sample(x + 1, y + 1, c);
        // mn and mx span the cross of the centre and its four direct neighbours, while mn2 and mx2
        // add the diagonals, so each sum mixes both extremes.
        const double mn = std::min({d, e, f, b, h}), mn2 = std::min({mn, a, cc, g, i});
        const double mx = std::max({d, e, f, b, h}), mx2 = std::max({mx, a, cc, g, i});
        const double mnSum = mn + mn2, mxSum = mx + mx2;
        double result = e;
        // mxSum is zero only when the whole 3x3 block is black, and this guard avoids dividing by
        // it. At full white mxSum reaches 2, so 2 - mxSum and the quotient fall to 0 and the pixel
        // is kept.
        const double quotient =
            mxSum == 0 ? 0 : std::clamp(std::min(mnSum, 2 - mxSum) / mxSum, 0.0, 1.0);
        // On a flat value v, w has a single value and the result is v(1+4w)/(1+4w) = v. For grey
        // 128 at sharpness 0, w ≈ -0.1245 and r ≈ 1.99, which gives back 128.
        if (quotient > 0) {
          const double amp = 1 / std::sqrt(quotient);
          // The peak falls from 8 at sharpness 0 to 5 at sharpness 1, which makes w more negative
          // and the sharpening stronger.
          const double peak = 8 - 3 * static_cast<double>(sharpness);
          const double w = -1 / (amp * peak);
          // The weights e + 4w add up to 1 + 4w, so r scales them back to a total of 1 and keeps
          // the average brightness.
          const double r = 1 / (1 + 4 * w);
          result = std::clamp((b * w + d * w + f * w + h * w + e) * r, 0.0, 1.0);
        }
        // Rounds to the nearest byte. Alpha is not filtered and is always written as 255.
        out->row(y)[4 * x + c] = static_cast<std::uint8_t>(std::lround(result * 255));
      }
      out->row(y)[4 * x + 3] = 0xff;
    }
  }
  return out;
}

class CASProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { LogStore::shared().setEntries({}); }
};

TEST_F(CASProcessorTest, FlatFramesComeOutUnchanged) {
  struct Case {
    std::uint8_t b, g, r;
    float sharpness;
  };
  // Black takes the mxSum == 0 path and white the zero-quotient path, and the last case gives each
  // channel a different value.
  for (const auto& c : {Case{128, 128, 128, 0.0f}, Case{128, 128, 128, 1.0f}, Case{0, 0, 0, 0.5f},
                        Case{255, 255, 255, 1.0f}, Case{10, 200, 90, 0.7f}}) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.b) << "," << int(c.g) << "," << int(c.r) << " @ " << c.sharpness);
    CASProcessor processor(c.sharpness, 2);
    const auto input = uniform(37, 21, c.b, c.g, c.r);
    const auto output = processor.process(input);
    ASSERT_TRUE(output);
    // Even when the content is unchanged, the processor must return a new buffer and not the input
    // itself.
    ASSERT_NE(output, input);
    for (int y = 0; y < 21; ++y) {
      // Compares whole rows of 37 pixels, alpha included.
      ASSERT_EQ(0, std::memcmp(output->row(y), input->row(y), 37 * 4)) << "row " << y;
    }
  }
}

TEST_F(CASProcessorTest, ThinLineIsBrightenedAndItsSurroundingDarkenedMoreAtHigherSharpness) {
  // A one-pixel vertical line of 230 on grey 128. (At 255 the kernel's amplitude is 0 and nothing
  // changes; a line at full white cannot get brighter anyway.)
  auto input = uniform(9, 7, 128, 128, 128);
  // Sets only the colour bytes of column 4, so its alpha stays 0xff.
  for (int y = 0; y < 7; ++y) std::fill_n(input->row(y) + 4 * 4, 3, std::uint8_t{230});
  input->presentationTime = 2.5;

  // soft uses peak 8 and hard uses peak 5, so hard must push the line and its sides further apart.
  CASProcessor soft(0.0f, 1), hard(1.0f, 1);
  const auto a = soft.process(input), b = hard.process(input);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(at(*a, 4, 3, c), 230);
    EXPECT_LT(at(*a, 3, 3, c), 128);
    EXPECT_LT(at(*a, 5, 3, c), 128);
    EXPECT_EQ(at(*a, 1, 3, c), 128);  // two pixels away the neighbourhood is flat
    EXPECT_GT(at(*b, 4, 3, c), at(*a, 4, 3, c));
    EXPECT_LT(at(*b, 3, 3, c), at(*a, 3, 3, c));
  }
  // Only blue is checked, which is enough to show that process did not write into the input.
  EXPECT_EQ(at(*input, 4, 3, 0), 230);  // the captured frame is left alone
  EXPECT_EQ(a->presentationTime, 2.5);

  auto white = uniform(9, 7, 128, 128, 128);
  for (int y = 0; y < 7; ++y) std::fill_n(white->row(y) + 4 * 4, 3, std::uint8_t{255});
  const auto w = soft.process(white);
  // The line's neighbourhood holds 255, so mxSum = 2 and the quotient is 0, and the line and its
  // side pixels keep their values.
  EXPECT_EQ(at(*w, 4, 3, 1), 255);
  EXPECT_EQ(at(*w, 3, 3, 1), 128);
}

TEST_F(CASProcessorTest, AgreesWithTheScalarKernelWithinOneOnRandomFramesEdgesIncluded) {
  // A fixed seed makes every run draw the same frames.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case {
    int width, height;
    float sharpness;
    unsigned threads;
  };
  // The thin and tiny sizes put most or all pixels on a border, where the edge clamp decides the
  // result.
  for (const auto& c : {Case{67, 53, 0.3f, 1}, Case{67, 53, 1.0f, 3}, Case{1, 1, 0.5f, 2},
                        Case{2, 3, 0.5f, 1}, Case{3, 40, 0.0f, 2}, Case{130, 2, 0.8f, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @ " << c.sharpness);
    auto input = std::make_shared<PixelBuffer>(c.width, c.height);
    // The random bytes include alpha, and the output must still carry 255 there.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width * 4; ++x)
        input->row(y)[x] = static_cast<std::uint8_t>(byte(random));
    CASProcessor processor(c.sharpness, c.threads);
    const auto output = processor.process(input);
    const auto expected = referenceCas(*input, c.sharpness);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          // A tolerance of one allows for rounding differences between the processor and the
          // double-precision reference.
          ASSERT_NEAR(at(*output, x, y, ch), at(*expected, x, y, ch), 1)
              << x << "," << y << " channel " << ch;
        }
        ASSERT_EQ(at(*output, x, y, 3), 255);
      }
    }
  }
}

TEST_F(CASProcessorTest, CallsFromSeveralThreadsEachGetTheirOwnCorrectResult) {
  // All three threads share this one processor.
  CASProcessor processor(0.6f, 2);
  const std::vector<std::shared_ptr<PixelBuffer>> inputs = {
      uniform(64, 48, 10, 20, 30), uniform(33, 17, 200, 100, 50), uniform(64, 48, 90, 90, 90)};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // A sharp feature per frame so that a mixed-up output would show.
    for (int y = 0; y < inputs[i]->height(); ++y) inputs[i]->row(y)[4 * (3 + i)] = 250;
  }
  std::vector<std::shared_ptr<PixelBuffer>> expected;
  for (const auto& input : inputs) expected.push_back(referenceCas(*input, 0.6f));

  std::vector<int> mismatches(inputs.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Each thread writes only its own mismatches[i] and reads inputs and expected, which stay
    // unchanged once the threads start.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 30; ++round) {
        const auto out = processor.process(inputs[i]);
        for (int y = 0; y < out->height(); ++y)
          for (int x = 0; x < out->width() * 4; ++x)
            if (std::abs(out->row(y)[x] - expected[i]->row(y)[x]) > 1) ++mismatches[i];
      }
    });
  }
  // Joining before the check makes every thread's counts final.
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST_F(CASProcessorTest, OutputFramesComeBackToTheirPoolOncePassedOn) {
  CASProcessor processor(0.5f, 1);
  const auto input = uniform(40, 30, 1, 2, 3);
  // Only the address is kept. The shared_ptr is a temporary and is dropped at the end of this
  // statement.
  const std::uint8_t* first = processor.process(input)->data();
  const auto second = processor.process(input);  // the first went back when it was dropped
  EXPECT_EQ(second->data(), first);
  // Held frames are not handed out twice, also past the pool's capacity.
  std::vector<std::shared_ptr<PixelBuffer>> held{second};
  // Together with second, this holds more frames than the pool keeps per size, and every address
  // must still be distinct.
  for (std::size_t i = 0; i < CASProcessor::kOutputFramesPerSize + 1; ++i) {
    held.push_back(processor.process(input));
  }
  std::set<const std::uint8_t*> distinct;
  for (const auto& frame : held) distinct.insert(frame->data());
  EXPECT_EQ(distinct.size(), held.size());
}

TEST_F(CASProcessorTest, ConstructionIsLoggedWithTheSharpnessAsAFloat) {
  { CASProcessor processor(0.5f, 1); }
  { CASProcessor processor(1.0f, 1); }
  std::vector<std::string> messages;
  for (const auto& entry : LogStore::shared().entries()) messages.push_back(entry.message);
  EXPECT_THAT(messages,
              ::testing::ElementsAre("[OrvalithHost] CAS processor initialized (sharpness: 0.5)",
                                     "[OrvalithHost] CAS processor initialized (sharpness: 1.0)"));
  EXPECT_STREQ(CASError(CASError::Code::shaderNotFound).what(), "CAS shader function not found");
}

}  // namespace
}  // namespace orvalith
