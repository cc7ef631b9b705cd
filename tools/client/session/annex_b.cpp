/*
 * Splits an H.264 Annex B byte stream into NAL units and checks one access unit against what the
 * host promises. checkAccessUnit runs splitAnnexB, reads each unit's type with nalType, rejects
 * the banned types, and then applies the key-frame order rule.
 */
#include "session/annex_b.h"

#include <fmt/format.h>

#include <algorithm>

#include "session/protocol_error.h"

namespace orvalith {

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t size = stream.size();
  std::size_t start = size;  // start of the current unit's payload; size = none yet
  std::size_t i = 0;
  while (i + 3 <= size) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != size) {
        std::size_t end = i;
        // A zero just before a 00 00 01 is read as the first byte of a 4-byte start code. For
        // example, 00 00 00 01 67 AA 00 00 00 01 68 gives the unit 67 AA, not 67 AA 00.
        if (end > start && stream[end - 1] == 0) --end;  // the zero of a 4-byte start code
        units.push_back(stream.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the end of the stream. Bytes before the first start code are never
  // returned.
  if (start != size) units.push_back(stream.subspan(start));
  return units;
}

void checkAccessUnit(std::span<const std::uint8_t> accessUnit, bool isKeyFrame) {
  if (accessUnit.size() < 5 || accessUnit[0] != 0 || accessUnit[1] != 0 || accessUnit[2] != 0 ||
      accessUnit[3] != 1) {
    throw ProtocolError("access unit does not begin with the start code 00 00 00 01");
  }
  const auto units = splitAnnexB(accessUnit);
  std::vector<std::uint8_t> types;
  for (const auto& unit : units) types.push_back(nalType(unit));
  for (const std::uint8_t type : types) {
    if (type == kNalSei || type == kNalAccessUnitDelimiter || type == kNalFiller) {
      throw ProtocolError(fmt::format("access unit carries a NAL unit of type {}", type));
    }
  }
  if (!isKeyFrame) return;
  // At least three units are needed, the SPS, the PPS and a slice. For example, types 7, 8, 5
  // pass, while 8, 7, 5 throw here.
  if (types.size() < 3 || types[0] != kNalSps || types[1] != kNalPps) {
    throw ProtocolError("key frame does not begin with the SPS and the PPS");
  }
  // The IDR slice may sit anywhere after the SPS and the PPS.
  if (std::find(types.begin(), types.end(), kNalSliceIdr) == types.end()) {
    throw ProtocolError("key frame holds no IDR slice");
  }
}

}  // namespace orvalith
