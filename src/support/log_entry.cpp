/*
 * Generates random UUIDs from a per-thread 64-bit Mersenne Twister seeded once per thread, and
 * prints them in hyphenated upper-case hex.
 */
#include "support/log_entry.h"

#include <fmt/format.h>

#include <random>

namespace orvalith {

Uuid Uuid::random() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  Uuid uuid;
  // Each 64-bit draw fills eight bytes, lowest byte first, so two draws fill all sixteen.
  for (std::size_t i = 0; i < uuid.bytes.size(); i += 8) {
    std::uint64_t word = generator();
    for (std::size_t j = 0; j < 8; ++j)
      uuid.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Forces the version nibble to 4 and the top variant bits to 10, as a version 4 UUID requires.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::string Uuid::toString() const {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

}  // namespace orvalith
