#include "media/cas_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "support/logger.h"
#include "support/target_clones.h"

namespace orvalith {
namespace {

constexpr std::size_t kMaxPoolSizes = 4;

struct Neighbourhood {
  const std::uint8_t* up;
  const std::uint8_t* mid;
  const std::uint8_t* down;
};

// One colour sample: `l` and `r` are the byte offsets of the left and right neighbours. Values
// stay on the 0..255 scale, where the amplitude's quotient is the same as on 0..1.
inline std::uint8_t sharpenSample(const Neighbourhood& n, int i, int l, int r, float negInvPeak) {
  const std::uint8_t a = n.up[l], b = n.up[i], c = n.up[r];
  const std::uint8_t d = n.mid[l], e = n.mid[i], f = n.mid[r];
  const std::uint8_t g = n.down[l], h = n.down[i], k = n.down[r];
  // Pairwise, so that the compiler turns each into one vector minimum or maximum.
  const std::uint8_t mn = std::min(std::min(std::min(d, e), std::min(f, b)), h);
  const std::uint8_t mn2 = std::min(std::min(std::min(mn, a), std::min(c, g)), k);
  const std::uint8_t mx = std::max(std::max(std::max(d, e), std::max(f, b)), h);
  const std::uint8_t mx2 = std::max(std::max(std::max(mx, a), std::max(c, g)), k);
  const int mnSum = mn + mn2;
  const int mxSum = mx + mx2;
  // The quotient lies in [0, 1] already: mnSum <= mxSum. The tiny addend keeps a zero mxSum
  // (where the numerator is 0 as well) from dividing by zero, so that the sample stays as it is;
  // it leaves every other quotient exact, and unlike a branch it keeps the loop vectorised.
  const float quotient =
      static_cast<float>(std::min(mnSum, 510 - mxSum)) / (static_cast<float>(mxSum) + 1e-20f);
  // -1 / (amp x peak) with amp = 1 / sqrt(quotient), finite where the quotient is 0.
  const float weight = std::sqrt(quotient) * negInvPeak;
  const float normaliser = 1.0f / (1.0f + 4.0f * weight);
  const int cross = b + d + f + h;
  const float value = (static_cast<float>(cross) * weight + static_cast<float>(e)) * normaliser;
  // Rounded, then clamped in integers (float clamps would keep the compiler from vectorising).
  const int rounded = static_cast<int>(value + 0.5f);
  return static_cast<std::uint8_t>(std::min(std::max(rounded, 0), 255));
}

// Interior samples of one row, byte lanes [4, 4 * (width - 1)); written so that the compiler
// vectorises it; AVX-512 and AVX2 clones are picked at run time where the processor has them.
ORVALITH_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")
void sharpenInterior(const std::uint8_t* __restrict up, const std::uint8_t* __restrict mid,
                     const std::uint8_t* __restrict down, std::uint8_t* __restrict out, int lanes,
                     float negInvPeak) {
  const Neighbourhood n{up, mid, down};
  for (int i = 4; i < lanes - 4; ++i) out[i] = sharpenSample(n, i, i - 4, i + 4, negInvPeak);
}

void sharpenRow(const Neighbourhood& n, std::uint8_t* out, int width, float negInvPeak) {
  const int lanes = width * 4;
  if (width > 2) sharpenInterior(n.up, n.mid, n.down, out, lanes, negInvPeak);
  for (int c = 0; c < 4; ++c) {
    out[c] = sharpenSample(n, c, c, width > 1 ? 4 + c : c, negInvPeak);
    const int last = lanes - 4 + c;
    out[last] = sharpenSample(n, last, width > 1 ? last - 4 : last, last, negInvPeak);
  }
  auto* pixels = reinterpret_cast<std::uint32_t*>(out);
  for (int x = 0; x < width; ++x) pixels[x] |= 0xff000000u;
}

std::string floatText(float value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

CASProcessor::CASProcessor(float sharpness, unsigned threadCount)
    : sharpness_(sharpness),
      rows_(threadCount != 0 ? threadCount : std::max(1u, std::thread::hardware_concurrency())) {
  logger().info("CAS processor initialized (sharpness: {})", floatText(sharpness));
}

void CASProcessor::sharpenRows(const PixelBuffer& input, PixelBuffer& output, float sharpness,
                               int begin, int end) {
  const int width = input.width(), height = input.height();
  const float negInvPeak = -1.0f / (8.0f - 3.0f * sharpness);
  for (int y = begin; y < end; ++y) {
    const Neighbourhood n{input.row(std::max(y - 1, 0)), input.row(y),
                          input.row(std::min(y + 1, height - 1))};
    sharpenRow(n, output.row(y), width, negInvPeak);
  }
}

std::shared_ptr<PixelBuffer> CASProcessor::process(
    const std::shared_ptr<const PixelBuffer>& input) {
  if (!input) return nullptr;
  const int width = input->width(), height = input->height();
  std::lock_guard lock(mutex_);
  auto output = outputFrame(width, height);
  output->presentationTime = input->presentationTime;
  if (width <= 0 || height <= 0) return output;
  rows_.run(height, kRowsPerBlock,
            [&](int begin, int end) { sharpenRows(*input, *output, sharpness_, begin, end); });
  return output;
}

std::shared_ptr<PixelBuffer> CASProcessor::outputFrame(int width, int height) {
  auto it = std::find_if(pools_.begin(), pools_.end(), [&](const auto& pool) {
    return pool->width() == width && pool->height() == height;
  });
  if (it == pools_.end()) {
    pools_.insert(pools_.begin(), PixelBufferPool::create(width, height, kOutputFramesPerSize));
    if (pools_.size() > kMaxPoolSizes) pools_.pop_back();
  } else {
    std::rotate(pools_.begin(), it, it + 1);
  }
  if (auto frame = pools_.front()->acquire()) return frame;
  // Every pooled frame is still held downstream: a one-off frame keeps the picture sharpened.
  return std::make_shared<PixelBuffer>(width, height);
}

}  // namespace orvalith
