#pragma once

#include <cstdint>

namespace orvalith {

// A packet whose sequence was not the one after its predecessor's.
struct SequenceGap {
  std::uint64_t packetIndex = 0;  // 0-based among the packets of its channel
  std::uint16_t expected = 0;
  std::uint16_t received = 0;

  // Packets missing between the two, counted modulo 65536.
  std::uint16_t missing() const { return static_cast<std::uint16_t>(received - expected); }
};

}  // namespace orvalith
