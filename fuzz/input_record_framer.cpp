// The input channel's record framing, fed in chunks the input chooses: the first byte says how
// many of the following bytes are chunk sizes (up to 8, used in turn; 0 is an empty read), the
// rest is the byte stream. Whatever the chunking, the framer must yield exactly the 12-byte
// records of the stream, in order, byte for byte; stop at the first oversized record; and keep
// only the unfinished tail buffered.

#include "transport/input_record_framer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"

namespace {

using orvalith::InputEvent;
using orvalith::InputRecordFramer;

struct Expected {
  std::vector<std::size_t> eventOffsets;  // where each event's 12 bytes start in the stream
  bool oversized = false;
  std::size_t stopOffset = 0;  // oversized: where its length field ends; else: start of the tail
};

// The stream read whole, the plain way.
Expected readWhole(std::span<const std::uint8_t> stream) {
  Expected expected;
  std::size_t offset = 0;
  while (stream.size() - offset >= 4) {
    const std::uint32_t length = stream[offset] | stream[offset + 1] << 8 |
                                 stream[offset + 2] << 16 |
                                 static_cast<std::uint32_t>(stream[offset + 3]) << 24;
    if (length > InputRecordFramer::kMaxRecordLength) {
      expected.oversized = true;
      expected.stopOffset = offset + 4;
      return expected;
    }
    if (stream.size() - offset - 4 < length) break;
    if (length == InputEvent::kSize) expected.eventOffsets.push_back(offset + 4);
    offset += 4 + length;
  }
  expected.stopOffset = offset;
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t sizeCount = std::min<std::size_t>(data[0] % 9, size - 1);
  const std::span<const std::uint8_t> chunkSizes(data + 1, sizeCount);
  const std::span<const std::uint8_t> stream(data + 1 + sizeCount, size - 1 - sizeCount);
  const Expected expected = readWhole(stream);

  InputRecordFramer framer;
  std::vector<InputEvent> events;
  const auto collect = [&](const InputEvent& event) { events.push_back(event); };
  std::size_t fed = 0;
  bool stopped = false;
  for (std::size_t chunk = 0; fed < stream.size(); ++chunk) {
    std::size_t length = chunkSizes.empty() ? stream.size() : chunkSizes[chunk % chunkSizes.size()];
    if (chunk > 4 * stream.size() + 8) length = stream.size();  // all-zero sizes: finish anyway
    length = std::min(length, stream.size() - fed);
    const bool ok = framer.feed(stream.subspan(fed, length), collect);
    fed += length;
    if (!ok) {
      // It fails in the read that completes the oversized length field, and not before.
      FUZZ_CHECK(expected.oversized && fed >= expected.stopOffset &&
                 fed - length < expected.stopOffset);
      FUZZ_CHECK(framer.oversizedLength() > InputRecordFramer::kMaxRecordLength);
      stopped = true;
      break;  // the server closes the connection here
    }
  }
  if (expected.oversized) {
    FUZZ_CHECK(stopped);
  } else {
    FUZZ_CHECK(!stopped);
    FUZZ_CHECK(framer.bufferedBytes() == stream.size() - expected.stopOffset);
  }
  FUZZ_CHECK(events.size() == expected.eventOffsets.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto bytes = events[i].toData();
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), stream.begin() + expected.eventOffsets[i]));
  }
  return 0;
}
