// The video encoder over real libx264, its output decoded back with libavcodec.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "h264_test_decoder.h"
#include "media/video_encoder.h"
#include "platform/x264/x264_encoder.h"
#include "test_waiter.h"

namespace orvalith {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Delivered {
  Bytes data;
  bool isKeyFrame = false;
  std::uint32_t timestamp = 0;
};

// Smooth moving gradients under a moving block of sharp-edged checks.
std::shared_ptr<PixelBuffer> testPattern(int width, int height, int n) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = frame->row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>((x + 3 * n) * 255 / (width + 3 * n));
      p[1] = static_cast<std::uint8_t>((y + 2 * n) % 256);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + 5 * n) / 40.0));
      p[3] = 0xff;
      const int bx = x - 4 * n, by = y - height / 4;
      if (bx >= 0 && bx < 160 && by >= 0 && by < 160 && ((bx / 16 + by / 16) % 2 == 0)) {
        p[0] = p[1] = p[2] = 240;
      }
    }
  }
  return frame;
}

// Fine noise scrolling up two rows a frame: moving frames cost little, a key frame a lot.
std::shared_ptr<PixelBuffer> scrollingNoise(int width, int height, int n) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = frame->row(y);
    for (int x = 0; x < width; ++x, p += 4) {
      const std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^
                                 static_cast<std::uint32_t>(y + 2 * n) * 19349663u;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>((hash * 2654435761u) >> 24);
      p[3] = 0xff;
    }
  }
  return frame;
}

std::vector<std::uint8_t> referenceLuma(const PixelBuffer& frame) {
  std::vector<std::uint8_t> luma;
  luma.reserve(static_cast<std::size_t>(frame.width()) * frame.height());
  for (int y = 0; y < frame.height(); ++y) {
    const std::uint8_t* p = frame.row(y);
    for (int x = 0; x < frame.width(); ++x, p += 4) {
      const double l = 0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0];
      luma.push_back(static_cast<std::uint8_t>(std::lround(16 + 219.0 * l / 255.0)));
    }
  }
  return luma;
}

// NAL unit types in order of an Annex B access unit.
std::vector<int> nalTypes(const Bytes& accessUnit) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 4 < accessUnit.size(); ++i) {
    if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 0 &&
        accessUnit[i + 3] == 1) {
      types.push_back(accessUnit[i + 4] & 0x1f);
      i += 3;
    }
  }
  return types;
}

class VideoEncoderX264Test : public ::testing::Test {
 protected:
  // Encodes `count` frames one after another (each delivered before the next goes in, so none
  // is dropped) and returns what came out.
  std::vector<Delivered> encode(int width, int height, int fps, std::uint32_t kbps, int count,
                                const std::set<int>& forced = {},
                                H264ColorRange range = H264ColorRange::limited) {
    testing::Recorder<Delivered> delivered;  // outlives the encoder and its output thread
    VideoEncoder encoder(1, [] { return std::make_unique<X264Encoder>(); });
    encoder.setOnEncodedFrame([&](const EncodedVideoFrame& frame) {
      if (frame.isKeyFrame) {
        sps_ = encoder.spsData();
        pps_ = encoder.ppsData();
      }
      delivered.add(
          {Bytes(frame.data.begin(), frame.data.end()), frame.isKeyFrame, frame.timestamp});
    });
    encoder.setup(width, height, fps, kbps, range);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
      std::this_thread::sleep_until(start + n * pace_);
      sources_.push_back(pattern_(width, height, n));
      encoder.encode(*sources_.back(), static_cast<double>(n) / fps, forced.contains(n));
      EXPECT_TRUE(delivered.waitFor(static_cast<std::size_t>(n) + 1, std::chrono::seconds(20)));
    }
    encoder.teardown();
    EXPECT_EQ(encoder.droppedFrames(), 0u);
    return delivered.values();
  }

  std::vector<std::shared_ptr<PixelBuffer>> sources_;
  // Time between two frames `encode` feeds; none: each as soon as the last is out.
  std::chrono::milliseconds pace_{0};
  // Frame `n` of what `encode` feeds.
  std::shared_ptr<PixelBuffer> (*pattern_)(int width, int height, int n) = testPattern;
  std::optional<Bytes> sps_;
  std::optional<Bytes> pps_;
};

TEST_F(VideoEncoderX264Test, DecodesBackAtSizeAsMainProfileCabacWithGoodQuality) {
  const auto frames = encode(1280, 720, 30, 20000, 45);
  ASSERT_EQ(frames.size(), 45u);

  // The first frame is a key frame that opens with the parameter sets the encoder reports.
  ASSERT_TRUE(frames[0].isKeyFrame);
  ASSERT_TRUE(sps_ && pps_);
  const auto types = nalTypes(frames[0].data);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], 7);
  EXPECT_EQ(types[1], 8);
  EXPECT_EQ(types[2], 5);
  Bytes head{0, 0, 0, 1};
  head.insert(head.end(), sps_->begin(), sps_->end());
  head.insert(head.end(), {0, 0, 0, 1});
  head.insert(head.end(), pps_->begin(), pps_->end());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), frames[0].data.begin()));
  EXPECT_EQ((*sps_)[1], 77);  // profile_idc Main
  EXPECT_EQ((*sps_)[3], 31);  // level 3.1 holds 720p30, whatever the VBV cap
  // PPS: pic_parameter_set_id ue(v), seq_parameter_set_id ue(v), then entropy_coding_mode_flag.
  // Both ids are 0 (a single 1 bit each), so the flag is the third bit after the header.
  EXPECT_TRUE((*pps_)[1] & 0x20) << "CABAC";

  testing::H264TestDecoder decoder;
  double worst = 1e9;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    EXPECT_NEAR(frames[n].timestamp, n * 3000.0, 1.0);  // n / 30 s, truncated
    const auto picture = decoder.decode(frames[n].data);
    ASSERT_TRUE(picture) << "frame " << n;
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 720);
    EXPECT_EQ(picture->keyFrame, frames[n].isKeyFrame);
    worst = std::min(worst, testing::psnr(picture->luma, referenceLuma(*sources_[n])));
  }
  EXPECT_GT(worst, 35.0);
  EXPECT_EQ(decoder.profile(), FF_PROFILE_H264_MAIN);
  EXPECT_EQ(decoder.reorderDepth(), 0);  // no B-frames
}

TEST_F(VideoEncoderX264Test, ForcedKeyFramesLandExactlyOnTheRequestedFrames) {
  const auto frames = encode(320, 240, 30, 2000, 40, {5, 23});
  ASSERT_EQ(frames.size(), 40u);
  testing::H264TestDecoder decoder;
  std::vector<int> keys;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const auto picture = decoder.decode(frames[n].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->keyFrame, frames[n].isKeyFrame);
    if (frames[n].isKeyFrame) keys.push_back(static_cast<int>(n));
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 5, 23}));
  EXPECT_EQ(nalTypes(frames[23].data).front(), 7);
}

TEST_F(VideoEncoderX264Test, AKeyFrameAmongSteadilyMovingFramesStaysWithinAFewFramesOfTheRate) {
  // 300 kbit/s at 30 fps: 10 kbit a frame on average, a cap of twice that, and room for two
  // frames at the cap: 40 kbit. Once the frames have come steadily for a second (two here), a
  // key frame may not take the budget of many frames at once.
  pattern_ = scrollingNoise;
  pace_ = std::chrono::milliseconds(33);
  const auto frames = encode(320, 240, 30, 300, 70, {62, 66});
  ASSERT_EQ(frames.size(), 70u);
  constexpr std::size_t kVbvBytes = 300 * 2 * 2 / 30 * 1000 / 8;
  constexpr std::size_t kParameterSets = 64;
  for (std::size_t n = 60; n < frames.size(); ++n) {
    EXPECT_LE(frames[n].data.size(), kVbvBytes + kParameterSets)
        << "frame " << n << (frames[n].isKeyFrame ? " (key)" : "");
  }
}

TEST_F(VideoEncoderX264Test, KeyFramesComeAtLeastEveryTwiceFpsFrames) {
  const int fps = 10;
  const auto frames = encode(320, 240, fps, 2000, 75);
  ASSERT_EQ(frames.size(), 75u);
  int last = -1, keys = 0;
  for (int n = 0; n < static_cast<int>(frames.size()); ++n) {
    if (!frames[static_cast<std::size_t>(n)].isKeyFrame) continue;
    EXPECT_LE(n - last, 2 * fps) << "key frame " << n;
    last = n;
    ++keys;
  }
  EXPECT_LE(static_cast<int>(frames.size()) - last, 2 * fps);
  EXPECT_GE(keys, 4);
}

TEST_F(VideoEncoderX264Test, StreamDeclaresBt709AndItsRange) {
  for (auto range : {H264ColorRange::limited, H264ColorRange::full}) {
    const auto frames = encode(320, 240, 30, 2000, 2, {}, range);
    ASSERT_FALSE(frames.empty());
    testing::H264TestDecoder decoder;
    const auto picture = decoder.decode(frames[0].data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(picture->transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(picture->matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(picture->range,
              range == H264ColorRange::limited ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG);
  }
}

TEST_F(VideoEncoderX264Test, AFrameSmallerThanTheEncoderIsPadded) {
  // The stream runs at the window size rounded up to 16; the frames keep the window's size.
  testing::Recorder<Bytes> delivered;
  VideoEncoder encoder(1, [] { return std::make_unique<X264Encoder>(); });
  encoder.setOnEncodedFrame([&](const EncodedVideoFrame& frame) {
    delivered.add({frame.data.begin(), frame.data.end()});
  });
  encoder.setup(336, 240, 30, 2000);
  encoder.encode(*testPattern(333, 237, 0), 0.0, false);
  ASSERT_TRUE(delivered.waitFor(1, std::chrono::seconds(20)));
  encoder.teardown();
  testing::H264TestDecoder decoder;
  const auto picture = decoder.decode(delivered.values()[0]);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 336);
  EXPECT_EQ(picture->height, 240);
}

}  // namespace
}  // namespace orvalith
