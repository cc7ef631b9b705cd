#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalith {

// Cuts a data channel's byte stream into packets by their 4-byte little-endian length prefix.
class PacketFramer {
 public:
  // A packet longer than this is taken as a broken stream rather than buffered without end.
  static constexpr std::uint32_t kDefaultMaxPacketLength = 64u << 20;

  explicit PacketFramer(std::uint32_t maxPacketLength = kDefaultMaxPacketLength)
      : maxPacketLength_(maxPacketLength) {}

  void append(std::span<const std::uint8_t> bytes);

  // The next complete packet without its length prefix, or none until more bytes arrive.
  // Throws ProtocolError for a length over the limit.
  std::optional<std::vector<std::uint8_t>> next();

  std::size_t bufferedBytes() const { return buffer_.size() - consumed_; }

 private:
  std::uint32_t maxPacketLength_;
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace orvalith
