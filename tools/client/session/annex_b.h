#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvalith {

// H.264 NAL unit types the client looks at.
inline constexpr std::uint8_t kNalSliceIdr = 5;
inline constexpr std::uint8_t kNalSei = 6;
inline constexpr std::uint8_t kNalSps = 7;
inline constexpr std::uint8_t kNalPps = 8;
inline constexpr std::uint8_t kNalAccessUnitDelimiter = 9;
inline constexpr std::uint8_t kNalFiller = 12;

// The NAL units of an Annex B byte stream, without their start codes (3- or 4-byte).
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);

inline std::uint8_t nalType(std::span<const std::uint8_t> nal) {
  return nal.empty() ? 0 : static_cast<std::uint8_t>(nal[0] & 0x1f);
}

// Throws ProtocolError unless the access unit is what the host promises: starts with a 4-byte
// start code, carries no SEI, delimiter or filler units, and, for a key frame, begins with the
// SPS and then the PPS and holds an IDR slice.
void checkAccessUnit(std::span<const std::uint8_t> accessUnit, bool isKeyFrame);

}  // namespace orvalith
