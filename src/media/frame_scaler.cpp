#include "media/frame_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "support/target_clones.h"

namespace orvalith {
namespace {

// Vertical weights sum to 256, so that a weighed sum of bytes fits 16 bits (255 x 256); the
// horizontal ones to 2^15, so that a weighed sum of those fits 31 bits.
constexpr std::uint32_t kVerticalUnit = 256;
constexpr std::uint32_t kHorizontalUnit = 1u << 15;
constexpr int kResultShift = 8 + 15;

// The loops below are written for the compiler to vectorise; AVX-512 and AVX2 clones are picked
// at run time where the processor has them.

ORVALITH_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void weighRow(const std::uint8_t* __restrict row, std::uint16_t* __restrict columns, int lanes,
              std::uint16_t weight) {
  for (int i = 0; i < lanes; ++i) columns[i] = static_cast<std::uint16_t>(row[i] * weight);
}

ORVALITH_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void addWeighedRow(const std::uint8_t* __restrict row, std::uint16_t* __restrict columns, int lanes,
                   std::uint16_t weight) {
  for (int i = 0; i < lanes; ++i) {
    columns[i] = static_cast<std::uint16_t>(columns[i] + row[i] * weight);
  }
}

ORVALITH_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void weighTap(const std::uint16_t* __restrict gathered, const std::uint16_t* __restrict weights,
              std::uint32_t* __restrict sums, int lanes, bool first) {
  if (first) {
    for (int i = 0; i < lanes; ++i) sums[i] = (1u << (kResultShift - 1)) + gathered[i] * weights[i];
  } else {
    for (int i = 0; i < lanes; ++i) sums[i] += static_cast<std::uint32_t>(gathered[i] * weights[i]);
  }
}

ORVALITH_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void storeSums(const std::uint32_t* __restrict sums, std::uint8_t* __restrict out, int lanes) {
  for (int i = 0; i < lanes; ++i) out[i] = static_cast<std::uint8_t>(sums[i] >> kResultShift);
}

}  // namespace

PictureSize fitWithin(PictureSize size, std::uint32_t longestSide) {
  const std::uint32_t longer = std::max(size.width, size.height);
  if (longer <= longestSide) return size;
  const auto shrink = [&](std::uint32_t side) {
    if (side == longer) return longestSide;
    const double scaled = std::round(static_cast<double>(side) * longestSide / longer);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
  };
  return {shrink(size.width), shrink(size.height)};
}

FrameScaler::FrameScaler(PictureSize size, unsigned threadCount)
    : size_(size),
      rows_(threadCount != 0 ? threadCount : std::max(1u, std::thread::hardware_concurrency())),
      pool_(PixelBufferPool::create(static_cast<int>(size.width), static_cast<int>(size.height),
                                    kOutputFrames)),
      scratch_(rows_.threadCount()) {}

FrameScaler::Axis FrameScaler::axisFor(int input, int output, std::uint32_t unit) {
  // In units of 1/output input pixels, output pixel o spans [o * input, (o + 1) * input) and
  // input pixel i spans [i * output, (i + 1) * output): whole numbers, no rounding.
  const std::int64_t in = input, out = output;
  Axis axis;
  for (std::int64_t o = 0; o < out; ++o) {
    const std::int64_t first = o * in / out, last = ((o + 1) * in - 1) / out;
    axis.taps = std::max(axis.taps, static_cast<int>(last - first + 1));
  }
  axis.first.resize(static_cast<std::size_t>(output));
  axis.weights.resize(static_cast<std::size_t>(output) * static_cast<std::size_t>(axis.taps));
  for (std::int64_t o = 0; o < out; ++o) {
    const std::int64_t begin = o * in, end = begin + in;
    // Every output pixel weighs the same number of input pixels: near the end its window starts
    // earlier, and the pixels it does not cover weigh 0.
    const std::int64_t first = std::min(begin / out, in - axis.taps);
    axis.first[static_cast<std::size_t>(o)] = static_cast<int>(first);
    std::uint16_t* weights = &axis.weights[static_cast<std::size_t>(o * axis.taps)];
    std::uint32_t sum = 0;
    for (int k = 0; k < axis.taps; ++k) {
      const std::int64_t i = first + k;
      const std::int64_t covered = std::min(end, (i + 1) * out) - std::max(begin, i * out);
      weights[k] = covered <= 0 ? 0 : static_cast<std::uint16_t>((covered * unit + in / 2) / in);
      sum += weights[k];
    }
    // Rounding may leave the sum off by a little; the largest weight takes the difference, so
    // that a flat area keeps its value exactly.
    std::uint16_t& largest = *std::max_element(weights, weights + axis.taps);
    largest = static_cast<std::uint16_t>(largest + unit - sum);
  }
  return axis;
}

void FrameScaler::prepareFor(int inputWidth, int inputHeight) {
  if (inputWidth == inputWidth_ && inputHeight == inputHeight_) return;
  inputWidth_ = inputWidth;
  inputHeight_ = inputHeight;
  horizontal_ = axisFor(inputWidth, static_cast<int>(size_.width), kHorizontalUnit);
  vertical_ = axisFor(inputHeight, static_cast<int>(size_.height), kVerticalUnit);

  const std::size_t lanes = std::size_t{size_.width} * 4;
  const auto taps = static_cast<std::size_t>(horizontal_.taps);
  channelWeights_.resize(taps * lanes);
  for (std::size_t k = 0; k < taps; ++k) {
    for (std::size_t i = 0; i < lanes; ++i) {
      channelWeights_[k * lanes + i] = horizontal_.weights[i / 4 * taps + k];
    }
  }
  for (Scratch& scratch : scratch_) {
    scratch.columns.assign(static_cast<std::size_t>(inputWidth) * 4, 0);
    scratch.gathered.assign(lanes, 0);
    scratch.sums.assign(lanes, 0);
  }
}

std::shared_ptr<PixelBuffer> FrameScaler::scale(const PixelBuffer& input) {
  if (input.width() <= 0 || input.height() <= 0) return nullptr;
  prepareFor(input.width(), input.height());
  auto output = pool_->acquire();
  // Every pooled frame is still held downstream: a one-off frame keeps the stream going.
  if (!output) output = std::make_shared<PixelBuffer>(pool_->width(), pool_->height());
  output->presentationTime = input.presentationTime;
  const int blocks = static_cast<int>(scratch_.size());
  const int blockRows = (output->height() + blocks - 1) / blocks;
  rows_.run(output->height(), blockRows, [&](int begin, int end) {
    scaleRows(input, *output, scratch_[static_cast<std::size_t>(begin / blockRows)], begin, end);
  });
  return output;
}

void FrameScaler::scaleRows(const PixelBuffer& input, PixelBuffer& output, Scratch& scratch,
                            int begin, int end) const {
  const int inputLanes = input.width() * 4, lanes = output.width() * 4;
  for (int y = begin; y < end; ++y) {
    const int firstRow = vertical_.first[static_cast<std::size_t>(y)];
    const std::uint16_t* rowWeights =
        &vertical_.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(vertical_.taps)];
    bool started = false;
    for (int k = 0; k < vertical_.taps; ++k) {
      if (rowWeights[k] == 0) continue;
      (started ? addWeighedRow : weighRow)(input.row(firstRow + k), scratch.columns.data(),
                                           inputLanes, rowWeights[k]);
      started = true;
    }

    // Each tap's pixels side by side in a row of their own, so that the weighing runs along
    // whole rows instead of hopping from one output pixel's few inputs to the next's.
    std::uint16_t* gathered = scratch.gathered.data();
    for (int k = 0; k < horizontal_.taps; ++k) {
      const std::uint16_t* columns = scratch.columns.data() + static_cast<std::ptrdiff_t>(k) * 4;
      for (int x = 0; x < output.width(); ++x) {
        std::memcpy(gathered + 4 * x, columns + 4 * horizontal_.first[static_cast<std::size_t>(x)],
                    4 * sizeof(std::uint16_t));
      }
      weighTap(gathered, channelWeights_.data() + static_cast<std::ptrdiff_t>(k) * lanes,
               scratch.sums.data(), lanes, k == 0);
    }
    storeSums(scratch.sums.data(), output.row(y), lanes);
  }
}

}  // namespace orvalith
