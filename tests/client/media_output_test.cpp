/*
 * Tests the client's media outputs against real codecs. Pictures encoded by H264TestStream must
 * decode through H264Decoder to the expected grey, and a delta frame without its key frame must
 * yield no picture. writePng output must read back byte for byte through libpng. Opus packets
 * decoded by OpusAudioDecoder must reach a WAV file with the right header and samples. Files go
 * under a per-process temp directory, which each file test removes at the end.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "codec/h264_decoder.h"
#include "codec/opus_audio_decoder.h"
#include "codec/png_writer.h"
#include "codec/wav_writer.h"
#include "h264_test_stream.h"
#include "session/annex_b.h"

namespace orvalith {
namespace {

// The process id in the name keeps parallel test processes from sharing files.
std::filesystem::path tempDir() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvalith-client-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Averages the green byte of every RGB pixel; in a grey picture all three channels match, so this
// stands for its brightness.
int averageLuma(const DecodedPicture& picture) {
  long sum = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) sum += picture.pixel(x, y)[1];
  }
  return static_cast<int>(sum / (picture.width * picture.height));
}

TEST(H264DecoderTest, DecodesEveryAccessUnitToThePictureThatWasEncoded) {
  testing::H264TestStream stream(64, 48);
  H264Decoder decoder;
  // Level 40 expects (40 - 16) * 255 / 219 = 27 and level 200 expects 214, each within 6.
  const std::uint8_t levels[] = {40, 120, 200, 90};
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    // Picture 2 is forced to be a key frame; picture 0 is one because it comes first.
    const auto unit = stream.encode(levels[i], i == 2);
    EXPECT_EQ(unit.isKeyFrame, i == 0 || i == 2);
    // Every unit the test encoder makes must also pass the client's own access-unit check.
    EXPECT_NO_THROW(checkAccessUnit(unit.bytes, unit.isKeyFrame));
    ASSERT_TRUE(decoder.decode(unit.bytes)) << "access unit " << i;
    const auto picture = decoder.lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 48);
    // Limited-range grey converts to RGB grey near (Y - 16) * 255 / 219.
    EXPECT_NEAR(averageLuma(*picture), (levels[i] - 16) * 255 / 219, 6) << "access unit " << i;
  }
  EXPECT_EQ(decoder.picturesDecoded(), 4u);
}

TEST(H264DecoderTest, DeltaFrameWithoutItsKeyFrameIsNoPicture) {
  testing::H264TestStream stream(64, 48);
  stream.encode(100);  // the key frame, never given to the decoder
  const auto delta = stream.encode(110);
  H264Decoder decoder;
  bool produced = false;
  // The decoder may either throw DecoderError or return false; both count as no picture.
  try {
    produced = decoder.decode(delta.bytes);
  } catch (const DecoderError&) {
  }
  EXPECT_FALSE(produced);
  EXPECT_FALSE(decoder.lastPicture());
}

TEST(PngWriterTest, WritesAnRgbImageThatReadsBack) {
  DecodedPicture picture;
  picture.width = 3;
  picture.height = 2;
  // Three pixels per row, two rows and three bytes per pixel make 18 bytes with no row padding.
  picture.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const auto path = tempDir() / "picture.png";
  writePng(path, picture);

  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks libpng for packed rows, which matches the layout of picture.rgb.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(read, picture.rgb);

  // A parent directory that does not exist must surface as PngError.
  EXPECT_THROW(writePng(tempDir() / "missing" / "dir" / "x.png", picture), PngError);
  std::filesystem::remove_all(tempDir());
}

TEST(OpusToWavTest, DecodedToneLandsInAPlayableWaveFile) {
  int error = 0;
  OpusEncoder* encoder =
      opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  ASSERT_EQ(error, OPUS_OK);
  const auto path = tempDir() / "tone.wav";
  OpusAudioDecoder decoder;
  std::vector<std::int16_t> decoded;
  {
    WavWriter wav(path, 48000, 2);
    std::vector<float> frame(480 * 2);
    std::vector<std::uint8_t> packet(4000);
    // 50 packets of 480 stereo frames make 24000 frames, half a second of a 1 kHz sine at
    // amplitude 0.5 on both channels.
    for (int p = 0; p < 50; ++p) {
      for (int i = 0; i < 480; ++i) {
        const float v = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f *
                                        static_cast<float>(p * 480 + i) / 48000.0f);
        frame[2 * i] = frame[2 * i + 1] = v;
      }
      const int n = opus_encode_float(encoder, frame.data(), 480, packet.data(), 4000);
      ASSERT_GT(n, 3);
      const auto samples = decoder.decode(std::span(packet.data(), static_cast<std::size_t>(n)));
      // Each packet decodes to 480 frames of 2 interleaved channels.
      ASSERT_EQ(samples.size(), 960u);
      wav.write(samples);
      decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    // finish runs inside the scope so the header is complete before the file is read below.
    wav.finish();
    EXPECT_EQ(wav.frames(), 24000u);
  }
  opus_encoder_destroy(encoder);

  // After the codec's start-up, the tone is there at about the level it was sent.
  double energy = 0;
  // Samples from index 9600 on are measured, which skips the first 100 ms of stereo; a sine of
  // amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
  for (std::size_t i = 9600; i < decoded.size(); ++i) energy += std::pow(decoded[i] / 32768.0, 2);
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(decoded.size() - 9600)), 0.5 / std::sqrt(2.0),
              0.05);

  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A 44-byte header plus 24000 frames of two 16-bit samples, which is 96000 data bytes.
  ASSERT_EQ(bytes.size(), 44u + 24000 * 4);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // The RIFF size counts everything after its own 8 bytes, so 36 header bytes plus the data;
  // offset 24 holds the sample rate and offset 40 the data size, as in the standard WAV layout.
  EXPECT_EQ(u32(4), 36u + 96000);
  EXPECT_EQ(u32(24), 48000u);
  EXPECT_EQ(u32(40), 96000u);
  // The data bytes must equal the decoded samples in memory order.
  EXPECT_EQ(std::memcmp(bytes.data() + 44, decoded.data(), 96000), 0);
  std::filesystem::remove_all(tempDir());
}

}  // namespace
}  // namespace orvalith
