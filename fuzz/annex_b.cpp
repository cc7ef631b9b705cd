// The encoder's Annex B conversion. Input: a flags byte (key frame, SPS given, PPS given), the SPS
// and PPS lengths (one byte each), the parameter sets, then the length-prefixed access unit.
// The output must be exactly the parameter sets (key frames only) and every whole unit up to the
// first zero length or overrun, minus SEI, delimiter and filler units, each behind a 4-byte start
// code; reusing an output vector that holds old bytes must give the same.

#include "media/annex_b.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.h"

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
  static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool isKeyFrame = data[0] & 1;
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  const auto take = [&](std::size_t wanted) {
    const auto part = rest.first(std::min(wanted, rest.size()));
    rest = rest.subspan(part.size());
    return std::vector<std::uint8_t>(part.begin(), part.end());
  };
  std::optional<std::vector<std::uint8_t>> sps, pps;
  if (data[0] & 2) sps = take(data[1] % 64);
  if (data[0] & 4) pps = take(data[2] % 64);
  // A copy in a heap block of its own, so that any read past the end is caught.
  const std::vector<std::uint8_t> payload(rest.begin(), rest.end());

  std::vector<std::uint8_t> expected;
  if (isKeyFrame && sps) append(expected, *sps);
  if (isKeyFrame && pps) append(expected, *pps);
  for (std::size_t at = 0; payload.size() - at > 4;) {
    const std::size_t length = std::size_t{payload[at]} << 24 | std::size_t{payload[at + 1]} << 16 |
                               std::size_t{payload[at + 2]} << 8 | payload[at + 3];
    if (length == 0 || length > payload.size() - at - 4) break;
    const std::span<const std::uint8_t> unit(payload.data() + at + 4, length);
    const int type = unit[0] & 0x1f;
    if (type != 6 && type != 9 && type != 12) append(expected, unit);
    at += 4 + length;
  }

  const auto output = orvalith::convertToAnnexB(payload, sps, pps, isKeyFrame);
  FUZZ_CHECK(output == expected);

  std::vector<std::uint8_t> reused(payload.rbegin(), payload.rend());
  orvalith::convertToAnnexB(payload, sps, pps, isKeyFrame, reused);
  FUZZ_CHECK(reused == expected);
  return 0;
}
