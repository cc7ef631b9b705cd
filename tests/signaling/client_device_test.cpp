/*
 * Checks the text the host makes from what a client device sends or connects from: a name is cut
 * to kMaxDeviceTextBytes and cannot break a line or reorder text, and an address is written in its
 * plain form.
 */
#include "signaling/client_device.h"

#include <gtest/gtest.h>

namespace orvalith {
namespace {

TEST(ClientDeviceTest, NamesFromTheNetworkCannotFakeAnotherPrompt) {
  const std::string longName(100, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  // Each rejected character, and each byte of broken or overlong UTF-8, becomes one '?'. In the
  // last case 'é' needs two bytes with one left, so it is dropped whole.
  const Case cases[] = {
      {"Quest 3", "Quest 3"},
      {"Zoë’s Quest", "Zoë’s Quest"},
      {"a\nb\tc\x7f", "a?b?c?"},
      {"Quest\u2028at 192.168.1.20", "Quest?at 192.168.1.20"},  // line separator
      {"\u202e02.1.861.291", "?02.1.861.291"},                  // right-to-left override
      {"zero\u200bwidth\ufeff", "zero?width?"},
      {"\xc2\x85next line", "?next line"},  // C1 control
      {"bad \xff\xc3 bytes \xe2\x82", "bad ?? bytes ??"},
      {"\xc0\xaf overlong", "?? overlong"},
      {longName, std::string(kMaxDeviceTextBytes, 'a')},
      // Cut before a character that would not fit whole.
      {std::string(kMaxDeviceTextBytes - 1, 'a') + "é", std::string(kMaxDeviceTextBytes - 1, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(printableDeviceText(c.in), c.out) << c.in;
}

TEST(ClientDeviceTest, AddressesAreNamedAsUsersTypeThem) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(deviceAddressText(make_address("192.168.1.20")), "192.168.1.20");
  // An IPv4-mapped address comes out as IPv4, and a scope id such as %2 is dropped.
  EXPECT_EQ(deviceAddressText(make_address("::ffff:192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(deviceAddressText(make_address("fe80::1%2")), "fe80::1");
  EXPECT_EQ(deviceAddressText(make_address("fd00::5")), "fd00::5");
}

}  // namespace
}  // namespace orvalith
