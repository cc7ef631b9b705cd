#pragma once

#include <cstdint>
#include <string>

namespace orvalith {

// What the video link to the client carries and what the video uses of it, about every second
// while a client receives video.
struct LinkReport {
  std::string clientAddress;
  // What the link delivered lately; 0 while nothing has been measured.
  std::uint64_t linkBitsPerSecond = 0;
  // The bit rate the streams are held to now, all streams together.
  std::uint64_t videoBitsPerSecond = 0;
  // The user's target: the most the video is given.
  std::uint64_t targetBitsPerSecond = 0;
  // False when the rate is fixed (adaptive bit rate switched off).
  bool adaptive = true;

  bool operator==(const LinkReport&) const = default;
};

}  // namespace orvalith
