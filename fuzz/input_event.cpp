// `InputEvent::from`: none below 12 bytes; otherwise the first 12 bytes, and exactly those,
// come back from `toData`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "transport/packet_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvalith;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto event = InputEvent::from(bytes);
  FUZZ_CHECK(event.has_value() == (size >= InputEvent::kSize));
  if (!event) return 0;

  const auto encoded = event->toData();
  FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), data));
  FUZZ_CHECK(InputEvent::from(encoded) == event);
  // Little-endian fields.
  FUZZ_CHECK(event->x == (data[3] | data[4] << 8));
  FUZZ_CHECK(event->scrollDelta == static_cast<std::int16_t>(data[9] | data[10] << 8));
  return 0;
}
