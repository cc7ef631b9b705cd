#pragma once

#include <chrono>
#include <cstdint>

namespace orvalith {

// What the kernel tells of one connection's path at one moment.
struct LinkSample {
  std::chrono::steady_clock::time_point at;
  std::uint64_t bytesAcked = 0;         // acknowledged by the peer since the connection began
  std::uint64_t kernelUnsent = 0;       // handed to the kernel, not yet sent
  std::uint64_t hostQueued = 0;         // waiting in the host's own queue
  std::chrono::microseconds rtt{0};     // smoothed round trip time
  std::chrono::microseconds minRtt{0};  // the lowest seen on the connection
  // The kernel's latest estimate of what the path delivers (bit/s), taken while the sender kept
  // it busy; 0 when the sender was the limit, or unknown.
  std::uint64_t deliveryRate = 0;
};

}  // namespace orvalith
