#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace orvalith::testing {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  bool keyFrame = false;
  std::vector<std::uint8_t> luma;  // width x height, tightly packed
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// libavcodec's H.264 decoder fed one Annex B access unit at a time, without delay.
class H264TestDecoder {
 public:
  H264TestDecoder();
  ~H264TestDecoder();
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  // The picture of this access unit; none when the decoder rejected it or kept it back.
  std::optional<DecodedPicture> decode(std::span<const std::uint8_t> accessUnit);

  int profile() const { return context_->profile; }
  int reorderDepth() const { return context_->has_b_frames; }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// PSNR in dB of two equally sized 8-bit planes (infinity when equal).
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace orvalith::testing
