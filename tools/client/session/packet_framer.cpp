/*
 * Splits a byte stream into length-prefixed packets. append copies each read onto the end of one
 * buffer. next reads the 4-byte little-endian length at the consumed offset and returns the bytes
 * after it once they have all arrived. Consumed bytes are erased only on the next append, so
 * repeated next calls just move an offset and copy no buffered data.
 */
#include "session/packet_framer.h"

#include <fmt/format.h>

#include "session/protocol_error.h"

namespace orvalith {

void PacketFramer::append(std::span<const std::uint8_t> bytes) {
  // Drop what was consumed before growing, so the buffer holds at most one partial packet
  // plus the newest read.
  if (consumed_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> PacketFramer::next() {
  const std::size_t available = buffer_.size() - consumed_;
  if (available < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + consumed_;
  const std::uint32_t length =
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  if (length > maxPacketLength_) {
    throw ProtocolError(
        fmt::format("packet length {} exceeds the limit of {} bytes", length, maxPacketLength_));
  }
  // The cast keeps 4 + length from wrapping in 32 bits; a length of zero yields an empty packet
  // and advances by four bytes.
  if (available < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  std::vector<std::uint8_t> packet(p + 4, p + 4 + length);
  consumed_ += 4 + static_cast<std::size_t>(length);
  return packet;
}

}  // namespace orvalith
