/*
 * Rewrites length-prefixed H.264 access units as Annex B streams and drops some unit types along
 * the way. The form with an output parameter does the work and lets a caller reuse one buffer
 * across frames. The value-returning form wraps it with a fresh vector. appendUnit is the only
 * writer, and it puts the same four-byte start code before each unit.
 */
#include "media/annex_b.h"

namespace orvalith {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr std::uint8_t kNalSei = 6;
constexpr std::uint8_t kNalAccessUnitDelimiter = 9;
constexpr std::uint8_t kNalFiller = 12;

void appendUnit(std::vector<std::uint8_t>& output, std::span<const std::uint8_t> unit) {
  output.insert(output.end(), std::begin(kStartCode), std::end(kStartCode));
  output.insert(output.end(), unit.begin(), unit.end());
}

}  // namespace

void convertToAnnexB(std::span<const std::uint8_t> payload,
                     const std::optional<std::vector<std::uint8_t>>& sps,
                     const std::optional<std::vector<std::uint8_t>>& pps, bool isKeyFrame,
                     std::vector<std::uint8_t>& output) {
  output.clear();
  if (isKeyFrame) {
    if (sps) appendUnit(output, *sps);
    if (pps) appendUnit(output, *pps);
  }
  const std::size_t size = payload.size();
  std::size_t position = 0;
  // At least five bytes must remain, four of length and one of unit, so a bare length header at
  // the end is ignored. For example, the 6-byte payload 00 00 00 02 65 88 gives length 2, start 4
  // and the unit 65 88, and the walk ends at position 6.
  while (position + 4 < size) {
    const std::size_t length = static_cast<std::size_t>(payload[position]) << 24 |
                               static_cast<std::size_t>(payload[position + 1]) << 16 |
                               static_cast<std::size_t>(payload[position + 2]) << 8 |
                               static_cast<std::size_t>(payload[position + 3]);
    if (length == 0) break;
    const std::size_t start = position + 4;
    // Written as size - start, which cannot wrap because start is below size here, so a huge
    // length cannot overflow a sum.
    if (length > size - start) break;
    const auto unit = payload.subspan(start, length);
    position = start + length;
    // The low five bits of the unit's first byte give its type. 0x65 gives type 5, which is kept.
    const std::uint8_t type = unit[0] & 0x1f;
    if (type == kNalSei || type == kNalAccessUnitDelimiter || type == kNalFiller) continue;
    appendUnit(output, unit);
  }
}

std::vector<std::uint8_t> convertToAnnexB(std::span<const std::uint8_t> payload,
                                          const std::optional<std::vector<std::uint8_t>>& sps,
                                          const std::optional<std::vector<std::uint8_t>>& pps,
                                          bool isKeyFrame) {
  std::vector<std::uint8_t> output;
  convertToAnnexB(payload, sps, pps, isKeyFrame, output);
  return output;
}

}  // namespace orvalith
