/*
 * Decodes H.264 access units with libavcodec and keeps only the newest picture. decode sends one
 * unit and drains every frame it yields into last_, counting them in pictures_. The accessors then
 * read last_ as its size, centre luma, raw YUV planes or converted RGB, and return 0, -1 or
 * nullopt until a first picture exists.
 */
#include "codec/h264_decoder.h"

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace orvalith {
namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

}  // namespace

// The libav free functions take a pointer to the pointer; these overloads let the unique_ptr
// members call them.
void H264Decoder::Deleters::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void H264Decoder::Deleters::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void H264Decoder::Deleters::operator()(AVPacket* packet) const { av_packet_free(&packet); }

H264Decoder::H264Decoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) throw DecoderError("libavcodec has no H.264 decoder");
  context_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  last_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!context_ || !frame_ || !last_ || !packet_) throw DecoderError("out of memory");
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context_->thread_count = 1;  // frame threads would hold pictures back
  if (const int result = avcodec_open2(context_.get(), codec, nullptr); result < 0) {
    throw DecoderError(fmt::format("cannot open the H.264 decoder: {}", avError(result)));
  }
}

H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(std::span<const std::uint8_t> accessUnit) {
  // The packet borrows the bytes; avcodec_send_packet copies what it keeps.
  packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
  packet_->size = static_cast<int>(accessUnit.size());
  const int sent = avcodec_send_packet(context_.get(), packet_.get());
  // Cleared right away so packet_ never keeps a pointer into the caller's span.
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0)
    throw DecoderError(fmt::format("decoder rejected the access unit: {}", avError(sent)));
  bool produced = false;
  // Drains all frames the decoder has ready; EAGAIN means it needs more input, EOF that it was
  // flushed.
  while (true) {
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
    if (received < 0) throw DecoderError(fmt::format("decoding failed: {}", avError(received)));
    // A damaged frame is dropped, and last_ keeps the previous picture.
    if (frame_->decode_error_flags != 0) {
      av_frame_unref(frame_.get());
      throw DecoderError("decoded picture is damaged");
    }
    // Releases the old picture's reference to its buffers, so a YuvView taken earlier may no
    // longer point at valid data; the move then leaves frame_ empty for the next receive.
    av_frame_unref(last_.get());
    av_frame_move_ref(last_.get(), frame_.get());
    ++pictures_;
    produced = true;
  }
  // false when the decoder buffered the unit without producing output.
  return produced;
}

int H264Decoder::lastWidth() const { return pictures_ > 0 ? last_->width : 0; }
int H264Decoder::lastHeight() const { return pictures_ > 0 ? last_->height : 0; }

// For 320x240 this reads plane 0 at row 120, column 160: offset 120 * linesize + 160.
int H264Decoder::centreLuma() const {
  if (pictures_ == 0) return -1;
  // Every format the H.264 decoder produces is planar YUV with luma in plane 0.
  return last_->data[0][static_cast<std::ptrdiff_t>(last_->height / 2) * last_->linesize[0] +
                        last_->width / 2];
}

std::optional<H264Decoder::YuvView> H264Decoder::lastYuv() const {
  if (pictures_ == 0) return std::nullopt;
  const AVFrame& frame = *last_;
  YuvView view;
  view.width = frame.width;
  view.height = frame.height;
  for (int plane = 0; plane < 3; ++plane) {
    view.planes[plane] = frame.data[plane];
    view.strides[plane] = frame.linesize[plane];
  }
  // Full range comes either from the frame's colour range or from the YUVJ pixel format.
  view.fullRange = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
  view.bt709 = frame.colorspace == AVCOL_SPC_BT709;
  return view;
}

std::optional<DecodedPicture> H264Decoder::lastPicture() const {
  if (pictures_ == 0) return std::nullopt;
  const AVFrame& frame = *last_;
  // A converter of the same size with point sampling is created for each call and freed on return.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                     frame.width, frame.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                     nullptr),
      sws_freeContext);
  if (!scaler) throw DecoderError("cannot convert the picture to RGB");
  DecodedPicture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.rgb.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
  std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
  // One packed plane with stride width * 3 matches DecodedPicture's layout: 320x240 needs 230400
  // bytes, 960 per row.
  int strides[4] = {frame.width * 3, 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return picture;
}

}  // namespace orvalith
