/*
 * Checks and repairs UTF-8 by decoding one sequence at a time with sequenceLength, which returns 0
 * for anything ill-formed. isValidUtf8 fails on the first 0, while withReplacementCharacters emits
 * U+FFFD and moves on by a single byte.
 */
#include "support/utf8.h"

#include <cstdint>

namespace orvalith {
namespace {

// The length of the well-formed sequence at `at`, 0 when there is none.
std::size_t sequenceLength(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  std::size_t length = 0;
  std::uint32_t codePoint = 0;
  if (lead < 0x80) {
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // Shortest-form check: C0 80 decodes to 0, below the 0x80 a two-byte form needs, so it is
  // rejected as overlong; ED A0 80 decodes to 0xD800, a surrogate.
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string withReplacementCharacters(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t length = sequenceLength(bytes, i); length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append("\xEF\xBF\xBD");  // U+FFFD
      // Advancing one byte gives one U+FFFD per bad byte: a trailing E2 82 fails as truncated,
      // then 82 alone is no lead byte, so it becomes two replacements.
      ++i;
    }
  }
  return text;
}

}  // namespace orvalith
