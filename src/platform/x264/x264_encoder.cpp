#include "platform/x264/x264_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith {
namespace {

using Kind = H264EncoderError::Kind;

// BT.709 code points of the VUI (ITU-T H.264 Table E-3, E-4, E-5).
constexpr int kBt709 = 1;

// Levels of ITU-T H.264 Table A-1: macroblocks per second and per frame.
struct Level {
  int idc;
  long maxMacroblocksPerSecond;
  long maxFrameMacroblocks;
};
constexpr Level kLevels[] = {
    {10, 1485, 99},        {11, 3000, 396},       {12, 6000, 396},        {13, 11880, 396},
    {20, 11880, 396},      {21, 19800, 792},      {22, 20250, 1620},      {30, 40500, 1620},
    {31, 108000, 3600},    {32, 216000, 5120},    {40, 245760, 8192},     {41, 245760, 8192},
    {42, 522240, 8704},    {50, 589824, 22080},   {51, 983040, 36864},    {52, 2073600, 36864},
    {60, 4177920, 139264}, {61, 8355840, 139264}, {62, 16711680, 139264},
};

// The lowest level that holds the picture size and rate. libx264 would also count the VBV cap
// (twice the average rate, more at a lowered source rate) and claim a higher level that some
// hardware decoders refuse although the stream never comes near it.
int levelFor(int width, int height, int fps) {
  const long widthMbs = (width + 15) / 16, heightMbs = (height + 15) / 16;
  const long frameMbs = widthMbs * heightMbs;
  for (const Level& level : kLevels) {
    const long side =
        static_cast<long>(std::sqrt(8.0 * static_cast<double>(level.maxFrameMacroblocks)));
    if (frameMbs <= level.maxFrameMacroblocks && widthMbs <= side && heightMbs <= side &&
        frameMbs * fps <= level.maxMacroblocksPerSecond) {
      return level.idc;
    }
  }
  return kLevels[std::size(kLevels) - 1].idc;
}

void forwardLog(void*, int level, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string_view message(text);
  while (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // The level is chosen by size and rate on purpose (see levelFor); its VBV limits are not.
  if (message.starts_with("VBV") && message.find("level limit") != std::string_view::npos) {
    level = X264_LOG_DEBUG;
  }
  if (level <= X264_LOG_ERROR) {
    logger().error("x264: {}", message);
  } else if (level == X264_LOG_WARNING) {
    logger().warning("x264: {}", message);
  } else {
    logger().debug("x264: {}", message);
  }
}

std::vector<std::uint8_t> nalBody(const x264_nal_t& nal) {
  // Each payload starts with its 4-byte length field.
  return {nal.p_payload + 4, nal.p_payload + nal.i_payload};
}

}  // namespace

X264Encoder::X264Encoder(std::string preset) : preset_(std::move(preset)) {}

X264Encoder::~X264Encoder() { close(); }

void X264Encoder::open(const H264EncoderSettings& settings) {
  close();
  if (settings.width <= 0 || settings.height <= 0 || settings.fps <= 0) {
    throw H264EncoderError(Kind::invalidSettings,
                           fmt::format("x264 cannot encode {}x{} at {} fps", settings.width,
                                       settings.height, settings.fps));
  }

  x264_param_t param;
  if (x264_param_default_preset(&param, preset_.c_str(), "zerolatency") < 0) {
    throw H264EncoderError(Kind::invalidSettings,
                           fmt::format("x264 has no preset \"{}\"", preset_));
  }
  param.i_width = settings.width;
  param.i_height = settings.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<std::uint32_t>(settings.fps);
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = static_cast<std::uint32_t>(settings.fps);
  param.b_vfr_input = 0;

  // The fastest presets switch CABAC off; the stream promises it.
  param.b_cabac = 1;
  param.i_bframe = 0;
  param.rc.i_lookahead = 0;

  const int intervalByDuration =
      static_cast<int>(std::floor(settings.keyFrameInterval * settings.fps));
  param.i_keyint_max = std::max(1, std::min(settings.keyFrameIntervalFrames, intervalByDuration));

  // The average bit rate is fixed for the session (x264 does not change it when reconfigured);
  // the VBV's rate and buffer, which can change, hold the stream to what the link carries.
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_qp_min = kMinimumQp;
  rates_ = SourceRates{settings.fps, false, 0};
  applyRates(param, settings, rates_);

  param.vui.i_colorprim = kBt709;
  param.vui.i_transfer = kBt709;
  param.vui.i_colmatrix = kBt709;
  param.vui.b_fullrange = settings.colorRange == H264ColorRange::full ? 1 : 0;

  param.b_annexb = 0;
  param.b_repeat_headers = 0;
  param.b_aud = 0;
  param.i_log_level = X264_LOG_WARNING;
  param.pf_log = forwardLog;

  param.i_level_idc = levelFor(settings.width, settings.height, settings.fps);
  if (x264_param_apply_profile(&param, "main") < 0) {
    throw H264EncoderError(Kind::invalidSettings, "this libx264 cannot encode the Main profile");
  }
  {
    // x264's worker threads take the name of the thread that opens the encoder.
    const ScopedThreadName workers("orv-x264");
    encoder_.reset(x264_encoder_open(&param));
  }
  if (!encoder_) {
    throw H264EncoderError(Kind::openFailed,
                           fmt::format("x264 could not open a session for {}x{} at {} fps",
                                       settings.width, settings.height, settings.fps));
  }
  // libx264 copies the planes it is given into its own frame: no picture of ours to allocate.
  x264_picture_init(&picture_);
  picture_.img.i_csp = X264_CSP_I420;
  picture_.img.i_plane = 3;
  settings_ = settings;

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_.get(), &nals, &count) >= 0) {
    for (int i = 0; i < count; ++i) {
      if (nals[i].i_payload <= 4) continue;
      if (nals[i].i_type == NAL_SPS) parameterSets_.sps = nalBody(nals[i]);
      if (nals[i].i_type == NAL_PPS) parameterSets_.pps = nalBody(nals[i]);
    }
  }
}

bool X264Encoder::currentParameters(x264_param_t& parameters) const {
  if (!encoder_) return false;
  x264_encoder_parameters(encoder_.get(), &parameters);
  return true;
}

void X264Encoder::close() {
  encoder_.reset();
  parameterSets_ = {};
}

void X264Encoder::requireOpen() const {
  if (!encoder_) throw H264EncoderError(Kind::notOpen, "x264 has no open session");
}

std::optional<H264EncodedPicture> X264Encoder::encode(const I420Picture& picture,
                                                      std::int64_t frameIndex, bool forceKeyFrame) {
  requireOpen();
  if (picture.width() != settings_.width || picture.height() != settings_.height) {
    throw H264EncoderError(
        Kind::wrongPictureSize,
        fmt::format("a {}x{} picture given to a session of {}x{}", picture.width(),
                    picture.height(), settings_.width, settings_.height));
  }
  const I420Planes& planes = picture.planes();
  picture_.img.plane[0] = planes.y;
  picture_.img.plane[1] = planes.u;
  picture_.img.plane[2] = planes.v;
  picture_.img.i_stride[0] = planes.strideY;
  picture_.img.i_stride[1] = planes.strideU;
  picture_.img.i_stride[2] = planes.strideV;

  picture_.i_pts = frameIndex;
  picture_.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &picture_, &out);
  return encoded(size, nals, out);
}

void X264Encoder::applyRates(x264_param_t& param, const H264EncoderSettings& settings,
                             const SourceRates& rates) {
  const int sourceFps = std::max(rates.fps, 1);
  const bool steady = rates.steady;
  // Rate control runs on the session's frame rate (constant-rate input): at a lower source rate
  // each frame stands for more time, so the rates scale up to keep the same bits per second.
  const double scale = static_cast<double>(settings.fps) / sourceFps;
  const double capKbitPerSecond = static_cast<double>(settings.vbvMaxRate) / 1000;
  const double averageKbitPerSecond = static_cast<double>(settings.bitrate) / 1000;
  param.rc.i_bitrate = static_cast<int>(averageKbitPerSecond * scale);
  const double linkKbitPerSecond = static_cast<double>(rates.linkBitsPerSecond) / 1000;
  if (rates.linkBitsPerSecond > 0 && linkKbitPerSecond < averageKbitPerSecond) {
    // The link is the limit: the stream runs at its rate, and no picture, key frames included,
    // takes the link more than a few intervals.
    param.rc.i_vbv_max_bitrate = static_cast<int>(linkKbitPerSecond * scale);
    param.rc.i_bitrate = std::min(param.rc.i_bitrate, param.rc.i_vbv_max_bitrate);
    param.rc.i_vbv_buffer_size =
        std::max(1, static_cast<int>(linkKbitPerSecond * kLinkVbvFrames / sourceFps));
    return;
  }
  // While frames come steadily the VBV buffer holds only kVbvFrames frames at the VBV cap: with
  // the session's whole buffer a key frame or a scene change grows to a megabyte at 1080p, takes
  // x264 several frame intervals and the network longer, and every frame behind it waits. It
  // refills at the average rate, so that the frames behind a key frame restore the picture in
  // pieces that each code, travel and decode within an interval; at the cap's rate they came at
  // several times the usual size, one after another (bench/README.md). A window at rest keeps its
  // key frames' parts that do not change for long, so there the cap and the whole buffer let them
  // be sharp.
  param.rc.i_vbv_max_bitrate = static_cast<int>(
      (steady ? std::min(averageKbitPerSecond, capKbitPerSecond) : capKbitPerSecond) * scale);
  const double bufferKbit = static_cast<double>(settings.vbvBufferSize) / 1000;
  param.rc.i_vbv_buffer_size =
      static_cast<int>(steady ? capKbitPerSecond * kVbvFrames / sourceFps : bufferKbit * scale);
}

void X264Encoder::adaptToSource(int fps, bool steady) {
  requireOpen();
  if (fps <= 0) {
    throw H264EncoderError(Kind::invalidSettings,
                           fmt::format("x264 cannot follow a source of {} fps", fps));
  }
  rates_.fps = fps;
  rates_.steady = steady;
  reconfigure();
}

void X264Encoder::limitBitrate(std::uint64_t bitsPerSecond) {
  requireOpen();
  rates_.linkBitsPerSecond = bitsPerSecond;
  reconfigure();
}

void X264Encoder::reconfigure() {
  x264_param_t param;
  x264_encoder_parameters(encoder_.get(), &param);
  applyRates(param, settings_, rates_);
  if (x264_encoder_reconfig(encoder_.get(), &param) < 0) {
    throw H264EncoderError(
        Kind::reconfigureFailed,
        fmt::format("x264 refused {} kbit/s with a VBV of {} kbit/s and {} kbit",
                    param.rc.i_bitrate, param.rc.i_vbv_max_bitrate, param.rc.i_vbv_buffer_size));
  }
}

std::optional<H264EncodedPicture> X264Encoder::flush() {
  if (!encoder_ || x264_encoder_delayed_frames(encoder_.get()) <= 0) return std::nullopt;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int size = x264_encoder_encode(encoder_.get(), &nals, &count, nullptr, &out);
  return encoded(size, nals, out);
}

std::optional<H264EncodedPicture> X264Encoder::encoded(int size, const x264_nal_t* nals,
                                                       const x264_picture_t& out) {
  if (size < 0) {
    throw H264EncoderError(Kind::encodeFailed,
                           fmt::format("x264 could not encode a picture ({})", size));
  }
  if (size == 0 || !nals) return std::nullopt;
  // libx264 keeps the payloads of one call next to each other in memory.
  return H264EncodedPicture{
      {nals[0].p_payload, static_cast<std::size_t>(size)}, out.b_keyframe != 0, out.i_pts};
}

}  // namespace orvalith
