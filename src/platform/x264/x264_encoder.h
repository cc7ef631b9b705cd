#pragma once

// libx264 needs the fixed-width integer types declared before its header.
#include <cstdint>
// clang-format off
#include <x264.h>
// clang-format on

#include <memory>
#include <string>
#include <string_view>

#include "platform/h264_encoder.h"

namespace orvalith {

// H264Encoder over libx264: zero-latency tuning (no B-frames, no lookahead, sliced threads),
// Main profile with CABAC, average bit rate with a VBV cap, BT.709 VUI, length-prefixed output
// and the parameter sets kept out of band.
class X264Encoder final : public H264Encoder {
 public:
  // The preset chosen by measuring 1080p at 72 fps on a two-core machine (bench/README.md).
  static constexpr const char* kDefaultPreset = "ultrafast";
  // Frames at the VBV cap that the VBV buffer holds while frames come steadily (bench/README.md);
  // otherwise it has the session's own size.
  static constexpr int kVbvFrames = 2;
  // The finest quantiser used. Below it no difference shows, but on easy content (text,
  // scrolling pages) the average bit rate would push every frame there, spending CABAC time on
  // bits nobody sees (bench/README.md).
  static constexpr int kMinimumQp = 18;
  // Frame intervals of the link's rate that the VBV buffer holds while the link limits the rate:
  // a key frame then reaches the client within about that many intervals.
  static constexpr int kLinkVbvFrames = 4;

  explicit X264Encoder(std::string preset = kDefaultPreset);
  ~X264Encoder() override;
  X264Encoder(const X264Encoder&) = delete;
  X264Encoder& operator=(const X264Encoder&) = delete;

  // H264Encoder
  std::string_view name() const override { return "x264"; }
  void open(const H264EncoderSettings& settings) override;
  void close() override;
  bool isOpen() const override { return encoder_ != nullptr; }
  std::optional<H264EncodedPicture> encode(const I420Picture& picture, std::int64_t frameIndex,
                                           bool forceKeyFrame) override;
  void adaptToSource(int fps, bool steady) override;
  void limitBitrate(std::uint64_t bitsPerSecond) override;
  std::optional<H264EncodedPicture> flush() override;
  H264ParameterSets parameterSets() override { return parameterSets_; }

  // The parameters the open session runs with, as libx264 settled them; false when closed.
  bool currentParameters(x264_param_t& parameters) const;

 private:
  struct EncoderCloser {
    void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
  };

  // How the source delivers and what the link carries, as last told.
  struct SourceRates {
    int fps = 0;
    bool steady = false;
    std::uint64_t linkBitsPerSecond = 0;  // 0: not limited by the link
  };

  // Bit rate and VBV for `rates`.
  static void applyRates(x264_param_t& param, const H264EncoderSettings& settings,
                         const SourceRates& rates);
  // Throws H264EncoderError::Kind::notOpen without a session.
  void requireOpen() const;
  void reconfigure();
  // What one call of x264_encoder_encode returned; throws when it failed.
  static std::optional<H264EncodedPicture> encoded(int size, const x264_nal_t* nals,
                                                   const x264_picture_t& out);

  std::string preset_;
  std::unique_ptr<x264_t, EncoderCloser> encoder_;
  x264_picture_t picture_{};      // points at the caller's planes during `encode`
  H264EncoderSettings settings_;  // of the open session
  SourceRates rates_;
  H264ParameterSets parameterSets_;
};

}  // namespace orvalith
