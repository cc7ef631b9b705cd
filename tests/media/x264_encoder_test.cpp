#include "platform/x264/x264_encoder.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

H264EncoderSettings settings(int width, int height, int fps, std::uint64_t kbps) {
  H264EncoderSettings s;
  s.width = width;
  s.height = height;
  s.fps = fps;
  s.averageBitRate = kbps * 1000;
  s.maxDataRateBytes = kbps * 250;
  s.dataRateWindowSeconds = 1.0;
  s.maxKeyFrameInterval = fps * 2;
  s.maxKeyFrameIntervalDuration = 2.0;
  return s;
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
    ASSERT_EQ(encoder.open(s), 0);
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
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, static_cast<int>(c.kbps * 2));  // kbps x 250 bytes/s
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
  ASSERT_EQ(encoder.open(settings(640, 480, 72, 2000)), 0);
  // Rate control counts 1/72 s a frame; at 36 frames a second each one stands for twice that.
  ASSERT_EQ(encoder.adaptToSource(36, true), 0);
  // libx264 takes the change with the next frame.
  I420Picture picture(640, 480);
  std::optional<H264EncodedPicture> output;
  ASSERT_EQ(encoder.encode(picture, 0, false, output), 0);
  x264_param_t p;
  ASSERT_TRUE(encoder.currentParameters(p));
  EXPECT_EQ(p.rc.i_bitrate, 4000);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 4000 * 2 / 36);  // two frames at the cap,
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 4000);           // refilled at the average rate
  EXPECT_EQ(p.rc.i_qp_min, X264Encoder::kMinimumQp);
  ASSERT_EQ(encoder.adaptToSource(72, false), 0);
  ASSERT_EQ(encoder.encode(picture, 1, false, output), 0);
  ASSERT_TRUE(encoder.currentParameters(p));
  EXPECT_EQ(p.rc.i_bitrate, 2000);
  EXPECT_EQ(p.rc.i_vbv_buffer_size, 4000);  // at rest: the cap's whole second
  EXPECT_EQ(p.rc.i_vbv_max_bitrate, 4000);
  EXPECT_EQ(encoder.adaptToSource(0, true), X264Encoder::kBadSettings);
}

TEST(X264EncoderTest, RefusedSettingsReturnAStatusAndLeaveItClosed) {
  X264Encoder badPreset("no-such-preset");
  EXPECT_EQ(badPreset.open(settings(640, 480, 30, 2000)), X264Encoder::kBadPreset);
  EXPECT_FALSE(badPreset.isOpen());
  X264Encoder encoder;
  EXPECT_EQ(encoder.open(settings(0, 480, 30, 2000)), X264Encoder::kBadSettings);
  EXPECT_FALSE(encoder.isOpen());
  I420Picture input(16, 16);
  std::optional<H264EncodedPicture> picture;
  EXPECT_NE(encoder.encode(input, 0, false, picture), 0);
  EXPECT_FALSE(picture);
  ASSERT_EQ(encoder.open(settings(64, 48, 30, 2000)), 0);
  EXPECT_EQ(encoder.encode(input, 0, false, picture), X264Encoder::kWrongPictureSize);
  EXPECT_FALSE(picture);
}

}  // namespace
}  // namespace orvalith
