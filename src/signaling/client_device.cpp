#include "signaling/client_device.h"

namespace orvalith {

std::string printableDeviceText(std::string_view text) {
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A character that starts beyond the limit is left out whole.
    const bool continuation = (byte & 0xC0) == 0x80;
    if (printable.size() >= kMaxDeviceTextBytes &&
        (!continuation || printable.size() >= kMaxDeviceTextBytes + 3)) {
      break;
    }
    printable += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return printable;
}

std::string deviceAddressText(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .to_string();
  }
  return address.to_string();
}

}  // namespace orvalith
