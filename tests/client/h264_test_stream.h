#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvalith::testing {

struct TestAccessUnit {
  std::vector<std::uint8_t> bytes;  // Annex B, 4-byte start codes, no SEI
  bool isKeyFrame = false;
};

// Encodes flat grey pictures with libx264 into access units shaped like the host's: key frames
// begin with the SPS and PPS, SEI units are left out.
class H264TestStream {
 public:
  H264TestStream(int width, int height);
  ~H264TestStream();

  TestAccessUnit encode(std::uint8_t luma, bool forceKeyFrame = false);
  const std::vector<std::uint8_t>& sps() const { return sps_; }
  const std::vector<std::uint8_t>& pps() const { return pps_; }

 private:
  struct Encoder;
  std::unique_ptr<Encoder> encoder_;
  int width_;
  int height_;
  std::int64_t pts_ = 0;
  std::vector<std::uint8_t> sps_;
  std::vector<std::uint8_t> pps_;
};

std::string base64(const std::vector<std::uint8_t>& bytes);

}  // namespace orvalith::testing
