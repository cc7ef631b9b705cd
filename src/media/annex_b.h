#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvalith {

// Rewrites one length-prefixed (4-byte big-endian lengths) H.264 access unit as an Annex B byte
// stream with 4-byte start codes into `output` (cleared first; its capacity is reused). A key
// frame is preceded by the SPS and then the PPS, each when present. SEI, access unit delimiter and
// filler units are left out. The walk stops at a zero length or at a unit that runs past the end;
// the units before that point stay in the output.
void convertToAnnexB(std::span<const std::uint8_t> payload,
                     const std::optional<std::vector<std::uint8_t>>& sps,
                     const std::optional<std::vector<std::uint8_t>>& pps, bool isKeyFrame,
                     std::vector<std::uint8_t>& output);

std::vector<std::uint8_t> convertToAnnexB(std::span<const std::uint8_t> payload,
                                          const std::optional<std::vector<std::uint8_t>>& sps,
                                          const std::optional<std::vector<std::uint8_t>>& pps,
                                          bool isKeyFrame);

}  // namespace orvalith
