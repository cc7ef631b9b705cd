/*
 * Wraps a libx264 encoder to make small H.264 access units from flat-colour pictures, and adds a
 * base64 encoder for the SPS and PPS sent in a stream config. The encoder is tuned so that each
 * encode returns one frame at once. Only the first picture or a forced one becomes a key frame,
 * and every key frame repeats its parameter sets. encode rewrites x264's length-prefixed units
 * with 4-byte start codes and remembers the latest SPS and PPS.
 */
#include "h264_test_stream.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <x264.h>
}

namespace orvalith::testing {

// Keeps x264_t out of the header, and closes the encoder only if it was opened.
struct H264TestStream::Encoder {
  x264_t* handle = nullptr;
  ~Encoder() {
    if (handle != nullptr) x264_encoder_close(handle);
  }
};

H264TestStream::H264TestStream(int width, int height)
    : encoder_(std::make_unique<Encoder>()), width_(width), height_(height) {
  x264_param_t param;
  // ultrafast with zerolatency makes x264 return each frame from the call that submits it, with no
  // delayed output.
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.i_threads = 1;
  // With a key frame interval of 1000, a short test stream holds only its first key frame unless
  // another is forced.
  param.i_keyint_max = 1000;
  param.b_annexb = 0;  // length prefixes make the units easy to pick apart
  // Parameter sets repeat before every key frame, so forced key frames also start with SPS and
  // PPS.
  param.b_repeat_headers = 1;
  x264_param_apply_profile(&param, "baseline");
  encoder_->handle = x264_encoder_open(&param);
  if (encoder_->handle == nullptr) throw std::runtime_error("x264_encoder_open failed");
}

H264TestStream::~H264TestStream() = default;

TestAccessUnit H264TestStream::encode(std::uint8_t luma, bool forceKeyFrame) {
  x264_picture_t in;
  x264_picture_t out;
  if (x264_picture_alloc(&in, X264_CSP_I420, width_, height_) < 0) {
    throw std::runtime_error("x264_picture_alloc failed");
  }
  // Rows span the stride, not the width, so whole planes are filled including padding; chroma at
  // 128 makes the picture a neutral grey of level luma.
  std::memset(in.img.plane[0], luma, static_cast<std::size_t>(in.img.i_stride[0]) * height_);
  std::memset(in.img.plane[1], 128, static_cast<std::size_t>(in.img.i_stride[1]) * height_ / 2);
  std::memset(in.img.plane[2], 128, static_cast<std::size_t>(in.img.i_stride[2]) * height_ / 2);
  in.i_pts = pts_++;
  in.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_nal_t* nals = nullptr;
  int count = 0;
  // Returns the byte total of the NAL units; zero or less means no frame came out.
  const int size = x264_encoder_encode(encoder_->handle, &nals, &count, &in, &out);
  x264_picture_clean(&in);
  if (size <= 0) throw std::runtime_error("x264 produced no frame");
  TestAccessUnit unit;
  unit.isKeyFrame = out.b_keyframe != 0;
  for (int i = 0; i < count; ++i) {
    const int type = nals[i].i_type;
    if (type == NAL_SEI || type == NAL_AUD || type == NAL_FILLER) continue;
    // Each payload begins with the 4-byte length prefix chosen by b_annexb = 0; it is skipped here
    // and replaced with a 00 00 00 01 start code.
    const std::uint8_t* payload = nals[i].p_payload + 4;
    const std::size_t length = static_cast<std::size_t>(nals[i].i_payload) - 4;
    unit.bytes.insert(unit.bytes.end(), {0, 0, 0, 1});
    unit.bytes.insert(unit.bytes.end(), payload, payload + length);
    // The latest SPS and PPS are kept without a start code for sps() and pps().
    if (type == NAL_SPS) sps_.assign(payload, payload + length);
    if (type == NAL_PPS) pps_.assign(payload, payload + length);
  }
  return unit;
}

// Standard base64 with '=' padding. For {'g','h'}, group 0x676800 gives the indices 25, 54 and 32,
// which is "Z2g", and the missing third byte becomes '='.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace orvalith::testing
