#include "signaling/client_device.h"

#include <utility>

namespace orvalith {

namespace {

// The code point at the start of `text` and its length in bytes; length 0 when the bytes there
// are not well-formed UTF-8.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t codePoint = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {0, 0};
  }
  return {codePoint, length};
}

// Characters that break a line or reorder or hide text: a name could fake another device's
// prompt with them.
bool misleads(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string printableDeviceText(std::string_view text) {
  std::string printable;
  while (!text.empty()) {
    auto [codePoint, length] = decodeUtf8(text);
    const bool replaced = length == 0 || misleads(codePoint);
    if (length == 0) length = 1;
    if (printable.size() + (replaced ? 1 : length) > kMaxDeviceTextBytes) break;
    if (replaced) {
      printable += '?';
    } else {
      printable.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return printable;
}

std::string deviceAddressText(const boost::asio::ip::address& address) {
  if (!address.is_v6()) return address.to_string();
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  // A link-local address's interface is no part of the device: the user types it without.
  v6.scope_id(0);
  return v6.to_string();
}

}  // namespace orvalith
