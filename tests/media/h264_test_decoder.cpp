/*
 * Wraps libavcodec's H.264 decoder for tests. The constructor opens it with one thread and low
 * delay so that each access unit gives its picture right away. decode copies one unit into a
 * packet, sends it, receives at most one frame, and copies out its luma plane and colour tags.
 * psnr compares two such planes.
 */
#include "h264_test_decoder.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace orvalith::testing {

H264TestDecoder::H264TestDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) throw std::runtime_error("no H.264 decoder in libavcodec");
  context_ = avcodec_alloc_context3(codec);
  // With a single thread, frame threading cannot hold pictures back.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
}

H264TestDecoder::~H264TestDecoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

std::optional<DecodedPicture> H264TestDecoder::decode(std::span<const std::uint8_t> accessUnit) {
  // The unit is copied into a fresh packet, and nothing is decoded if that allocation fails.
  if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) return std::nullopt;
  std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return std::nullopt;
  // Only one frame is received per call, and a unit that yields no frame gives nullopt.
  if (avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
  DecodedPicture picture;
  picture.width = frame_->width;
  picture.height = frame_->height;
  picture.keyFrame = frame_->key_frame != 0;
  picture.primaries = frame_->color_primaries;
  picture.transfer = frame_->color_trc;
  picture.matrix = frame_->colorspace;
  picture.range = frame_->color_range;
  picture.luma.resize(static_cast<std::size_t>(frame_->width) * frame_->height);
  for (int y = 0; y < frame_->height; ++y) {
    // Rows are copied one at a time because linesize can be larger than the width, which leaves
    // the luma tightly packed.
    std::memcpy(picture.luma.data() + static_cast<std::size_t>(y) * frame_->width,
                frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0],
                static_cast<std::size_t>(frame_->width));
  }
  // Releases the frame's buffers so that frame_ can be reused by the next call.
  av_frame_unref(frame_);
  return picture;
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double sum = 0;
  // b must be at least as long as a; only a's length is walked.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Identical planes have no error, and returning infinity avoids dividing by a zero mean.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / static_cast<double>(a.size());
  // For example, a mean squared error of 1 gives 10 * log10(65025) ≈ 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvalith::testing
