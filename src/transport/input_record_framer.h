#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "transport/packet_formats.h"

namespace orvalith {

// Cuts a byte stream into length-prefixed input records (u32 little-endian length, then that many
// bytes). Records of 12 bytes become events; any other length is skipped whole.
class InputRecordFramer {
 public:
  // A record announcing more than this closes the connection: nothing legitimate is that long,
  // and waiting for it would let a peer grow the buffer without bound.
  static constexpr std::uint32_t kMaxRecordLength = 4096;

  // Appends `bytes` and hands every complete event to `onEvent`, in order. Returns false (and
  // stops) at a record longer than kMaxRecordLength; `oversizedLength` then tells its length.
  bool feed(std::span<const std::uint8_t> bytes,
            const std::function<void(const InputEvent&)>& onEvent);

  std::uint32_t oversizedLength() const { return oversizedLength_; }
  std::size_t bufferedBytes() const { return accumBuffer_.size(); }

 private:
  std::vector<std::uint8_t> accumBuffer_;
  std::uint32_t oversizedLength_ = 0;
};

}  // namespace orvalith
