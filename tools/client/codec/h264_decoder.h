#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "codec/decoded_picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace orvalith {

class DecoderError : public std::runtime_error {
 public:
  explicit DecoderError(const std::string& description) : std::runtime_error(description) {}
};

// Decodes H.264 access units in Annex B form with libavcodec, one access unit in, at most one
// picture out (low-delay: the host sends no reordered frames). Keeps the last picture.
class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // True when the access unit produced a picture; throws DecoderError when libavcodec rejects it.
  bool decode(std::span<const std::uint8_t> accessUnit);

  std::uint64_t picturesDecoded() const { return pictures_; }
  int lastWidth() const;
  int lastHeight() const;
  // The luma (0-255, video range) of the last picture's centre pixel; -1 before the first.
  int centreLuma() const;
  // The last picture converted to RGB; none before the first.
  std::optional<DecodedPicture> lastPicture() const;

  // The last picture's 4:2:0 planes as the decoder holds them: valid until the next decode.
  struct YuvView {
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[3] = {};
    int strides[3] = {};
    bool fullRange = false;  // 0-255 rather than 16-235
    bool bt709 = false;      // else BT.601
  };
  // None before the first picture.
  std::optional<YuvView> lastYuv() const;

 private:
  struct Deleters {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
  };

  std::unique_ptr<AVCodecContext, Deleters> context_;
  std::unique_ptr<AVFrame, Deleters> frame_;
  std::unique_ptr<AVFrame, Deleters> last_;
  std::unique_ptr<AVPacket, Deleters> packet_;
  std::uint64_t pictures_ = 0;
};

}  // namespace orvalith
