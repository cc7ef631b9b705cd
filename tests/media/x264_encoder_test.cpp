#include "platform/x264/x264_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace orvalith {
namespace {

using Kind = H264EncoderError::Kind;

H264EncoderSettings settings(int width, int height, int fps, std::uint64_t kbps) {
  H264EncoderSettings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.bitrate = kbps * 1000;
  s.vbvMaxRate = kbps * 2000;
  s.vbvBufferSize = kbps * 2000;
  s.keyFrameInterval = 2.0;
  s.keyFrameIntervalFrames = fps * 2;
  return s;
}

// That `request` throws an H264EncoderError of `kind` that says `description`.
void expectFailure(const std::function<void()>& request, Kind kind,
                   const std::string& description) {
  try {
    request();
    ADD_FAILURE() << "no H264EncoderError";
  } catch (const H264EncoderError& error) {
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.description(), description);
  }
}

TEST(X264EncoderTest, SessionRunsWithTheRequestedProperties) {
  struct Case {
    const char* preset;
    int width, height, fps;
    std::uint64_t kbps;
    H264ColorRange range;
    int level;
  };
  const Case cases[] = {
      {"ultrafast", 1280, 720, 60, 8000, H264ColorRange::limited, 32},
      {"ultrafast", 1920, 1088, 72, 20000, H264ColorRange::full, 50},
      {"superfast", 640, 480, 30, 2000, H264ColorRange::limited, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.preset << " " << c.width << "x" << c.height);
    X264Encoder encoder(c.preset);
    auto s = settings(c.width, c.height, c.fps, c.kbps);
    s.colorRange = c.range;
    ASSERT_NO_THROW(encoder.open(s));
    x264_param_t p;
    ASSERT_TRUE(encoder.currentParameters(p));
    EXPECT_EQ(p.i_width, c.width);
    EXPECT_EQ(p.i_height, c.height);
    EXPECT_EQ(p.b_cabac, 1);
    EXPECT_EQ(p.analyse.b_transform_8x8, 0);  // Main profile
    EXPECT_EQ(p.i_bframe, 0);
    EXPECT_EQ(p.rc.i_lookahead, 0);
    EXPECT_EQ(p.i_sync_lookahead, 0);
    EXPECT_EQ(p.rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(p.rc.i_qp_min, X264Encoder::kMinimumQp);
    EXPECT_EQ(p.rc.i_bitrate, static_cast<int>(c.kbps));
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, static_cast<int>(c.kbps * 2));
    // A second of it, until the source is known to be steady.
    EXPECT_EQ(p.rc.i_vbv_buffer_size, static_cast<int>(c.kbps * 2));
    EXPECT_EQ(p.i_keyint_max, c.fps * 2);
    EXPECT_EQ(p.i_fps_num, static_cast<std::uint32_t>(c.fps));
    EXPECT_EQ(p.i_fps_den, 1u);
    EXPECT_EQ(p.i_level_idc, c.level);
    EXPECT_EQ(p.vui.i_colorprim, 1);
    EXPECT_EQ(p.vui.i_transfer, 1);
    EXPECT_EQ(p.vui.i_colmatrix, 1);
    EXPECT_EQ(p.vui.b_fullrange, c.range == H264ColorRange::full ? 1 : 0);
    EXPECT_EQ(p.b_annexb, 0);
    EXPECT_EQ(p.b_repeat_headers, 0);
    const auto sets = encoder.parameterSets();
    ASSERT_TRUE(sets.sps && sets.pps);
    EXPECT_EQ((*sets.sps)[0] & 0x1f, 7);
    EXPECT_EQ((*sets.pps)[0] & 0x1f, 8);
  }
}

TEST(X264EncoderTest, ASteadyOrLowerRateSourceKeepsTheRatesPerSecondAndTheSizesEven) {
  X264Encoder encoder;
  ASSERT_NO_THROW(encoder.open(settings(640, 480, 72, 2000)));
  // Rate control counts 1/72 s a frame; at 36 frames a second each one stands for twice that.
  ASSERT_NO_THROW(encoder.adaptToSource(36, true));
  // libx264 takes the change with the next frame.
  I420Picture picture(640, 480);
  ASSERT_NO_THROW(encoder.encode(picture, 0, false));
  x264_param_t p;
  ASSERT_TRUE(encoder.currentParameters(p));
  EXPECT_EQ(p.rc.i_bitrate, 4000);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 4000 * 2 / 36);  // two frames at the cap,
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 4000);           // refilled at the average rate
  EXPECT_EQ(p.rc.i_qp_min, X264Encoder::kMinimumQp);
  ASSERT_NO_THROW(encoder.adaptToSource(72, false));
  ASSERT_NO_THROW(encoder.encode(picture, 1, false));
  ASSERT_TRUE(encoder.currentParameters(p));
  EXPECT_EQ(p.rc.i_bitrate, 2000);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 4000);  // at rest: the cap's whole second
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 4000);
  expectFailure([&] { encoder.adaptToSource(0, true); }, Kind::invalidSettings,
                "x264 cannot follow a source of 0 fps");
}

// Noise: every picture new everywhere, far more than any rate here carries, so that the rate
// control alone decides the sizes.
void fillNoise(I420Picture& picture, std::uint32_t& seed) {
  const I420Planes& planes = picture.planes();
  const auto fill = [&seed](std::uint8_t* plane, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        plane[y * stride + x] = static_cast<std::uint8_t>(seed >> 24);
      }
    }
  };
  fill(planes.y, planes.strideY, picture.width(), picture.height());
  fill(planes.u, planes.strideU, picture.width() / 2, picture.height() / 2);
  fill(planes.v, planes.strideV, picture.width() / 2, picture.height() / 2);
}

TEST(X264EncoderTest, TheProducedRateFollowsTheLinkLimitWithinASecond) {
  constexpr int kFps = 72;
  constexpr std::uint64_t kTargetKbps = 8000;
  X264Encoder encoder;
  ASSERT_NO_THROW(encoder.open(settings(320, 192, kFps, kTargetKbps)));
  ASSERT_NO_THROW(encoder.adaptToSource(kFps, true));
  I420Picture picture(320, 192);
  std::uint32_t seed = 1;
  std::int64_t index = 0;
  // One second of frames under `limitKbps` (0: none), the key frame asked for at `keyAt`; the
  // rate over the second after its first tenth, which the rate control may take to turn, and the
  // largest frame.
  struct Second {
    double kbps = 0;
    std::size_t largest = 0;
    std::size_t keyFrame = 0;
  };
  const auto second = [&](std::uint64_t limitKbps, int keyAt = -1) {
    EXPECT_NO_THROW(encoder.limitBitrate(limitKbps * 1000));
    Second result;
    std::size_t bytes = 0;
    for (int i = 0; i < kFps; ++i) {
      fillNoise(picture, seed);
      const std::optional<H264EncodedPicture> output = encoder.encode(picture, index++, i == keyAt);
      if (!output) continue;
      if (output->isKeyFrame) result.keyFrame = output->payload.size();
      if (i < kFps / 10) continue;
      bytes += output->payload.size();
      result.largest = std::max(result.largest, output->payload.size());
    }
    result.kbps = static_cast<double>(bytes) * 8 / 1000 / (0.9);
    return result;
  };

  const Second unlimited = second(0);
  EXPECT_GT(unlimited.kbps, kTargetKbps * 0.8);
  const std::uint64_t linkKbps = 2000;
  const Second lowered = second(linkKbps, kFps / 2);
  EXPECT_LT(lowered.kbps, linkKbps * 1.15);
  EXPECT_GT(lowered.kbps, linkKbps * 0.6);
  // No picture, the key frame asked for included, takes the link longer than a few intervals.
  const double linkBytesPerFrame = linkKbps * 1000.0 / 8 / kFps;
  EXPECT_GT(lowered.keyFrame, 0u);
  EXPECT_LE(static_cast<double>(lowered.largest),
            linkBytesPerFrame * X264Encoder::kLinkVbvFrames * 1.1);
  const Second raised = second(0);
  EXPECT_GT(raised.kbps, kTargetKbps * 0.8);
}

TEST(X264EncoderTest, RefusedRequestsThrowTheirReasonAndLeaveItClosed) {
  X264Encoder badPreset("no-such-preset");
  expectFailure([&] { badPreset.open(settings(640, 480, 30, 2000)); }, Kind::invalidSettings,
                "x264 has no preset \"no-such-preset\"");
  EXPECT_FALSE(badPreset.isOpen());
  X264Encoder encoder;
  expectFailure([&] { encoder.open(settings(0, 480, 30, 2000)); }, Kind::invalidSettings,
                "x264 cannot encode 0x480 at 30 fps");
  EXPECT_FALSE(encoder.isOpen());
  I420Picture input(16, 16);
  expectFailure([&] { encoder.encode(input, 0, false); }, Kind::notOpen,
                "x264 has no open session");
  ASSERT_NO_THROW(encoder.open(settings(64, 48, 30, 2000)));
  expectFailure([&] { encoder.encode(input, 0, false); }, Kind::wrongPictureSize,
                "a 16x16 picture given to a session of 64x48");
}

}  // namespace
}  // namespace orvalith
