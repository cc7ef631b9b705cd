/*
 * Tests interleaveStereo, which reads left and right float planes from raw bytes and writes left,
 * right pairs into a caller's vector. The output holds only the frames that both planes have and
 * that frameCount allows. The tests also cover planes that start at misaligned byte offsets, and
 * show that the vector's storage is reused when it shrinks.
 */
#include "media/planar_audio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orvalith {
namespace {

// Puts offset zero bytes before the floats so they can start at an odd address. The copy is
// skipped when there are no samples, where data() may be null.
std::vector<std::byte> bytesOf(const std::vector<float>& samples, std::size_t offset = 0) {
  std::vector<std::byte> bytes(offset + samples.size() * sizeof(float));
  if (!samples.empty()) {
    std::memcpy(bytes.data() + offset, samples.data(), samples.size() * sizeof(float));
  }
  return bytes;
}

struct InterleaveCase {
  const char* name;
  std::vector<float> left;
  std::vector<float> right;
  std::size_t frameCount;
  std::vector<float> expected;
};

TEST(InterleaveStereo, AlternatesLeftAndRightUpToTheFramesBothPlanesHold) {
  const std::vector<InterleaveCase> cases = {
      {"equal planes", {1, 2, 3}, {-1, -2, -3}, 3, {1, -1, 2, -2, 3, -3}},
      {"fewer frames than samples", {1, 2, 3}, {-1, -2, -3}, 2, {1, -1, 2, -2}},
      {"short right plane", {1, 2, 3}, {-1}, 3, {1, -1}},
      {"short left plane", {1}, {-1, -2}, 2, {1, -1}},
      {"no frames", {1, 2}, {3, 4}, 0, {}},
      {"empty planes", {}, {}, 4, {}},
  };
  for (const InterleaveCase& c : cases) {
    // The 42s must all go: the output is replaced and sized to exactly two floats per frame.
    std::vector<float> out = {42, 42, 42, 42, 42, 42, 42, 42, 42};
    interleaveStereo(bytesOf(c.left), bytesOf(c.right), c.frameCount, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(InterleaveStereo, ReadsPlanesAtAnyByteOffsetAndReusesTheOutput) {
  std::vector<float> left(1024), right(1024);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = static_cast<float>(i);
    right[i] = -static_cast<float>(i);
  }
  // Planes starting at odd addresses must be read byte-wise, not as floats.
  const std::vector<std::byte> leftBytes = bytesOf(left, 1);
  const std::vector<std::byte> rightBytes = bytesOf(right, 3);
  std::vector<float> out;
  // subspan skips the padding, so each plane starts on its misaligned first float.
  interleaveStereo(std::span(leftBytes).subspan(1), std::span(rightBytes).subspan(3), 1024, out);
  ASSERT_EQ(out.size(), 2048u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2 * 1023], 1023.0f);
  EXPECT_EQ(out[2 * 1023 + 1], -1023.0f);

  const float* storage = out.data();
  // Shrinking from 1024 frames to 512 must keep the same storage, with no reallocation.
  interleaveStereo(std::span(leftBytes).subspan(1), std::span(rightBytes).subspan(3), 512, out);
  EXPECT_EQ(out.size(), 1024u);
  EXPECT_EQ(out.data(), storage);
}

}  // namespace
}  // namespace orvalith
