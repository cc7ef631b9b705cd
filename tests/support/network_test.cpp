#include <gtest/gtest.h>

#include "support/network_policy.h"
#include "support/utf8.h"

namespace orvalith {
namespace {

TEST(NetworkPolicy, AllowsLoopbackAndPrivateRangesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.1.20", true},
      {"192.169.0.1", false},
      {"169.254.10.10", true},
      {"8.8.8.8", false},
      {"100.64.0.1", false},
      {"::1", true},
      {"fd12:3456::1", true},
      {"fc00::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"2001:db8::1", false},
      {"::ffff:192.168.0.5", true},
      {"::ffff:1.2.3.4", false},
  };
  for (const auto& [text, allowed] : cases) {
    EXPECT_EQ(isAllowedPeer(boost::asio::ip::make_address(text)), allowed) << text;
  }
}

TEST(NetworkPolicy, EndpointTextBracketsIpv6) {
  EXPECT_EQ(endpointText(boost::asio::ip::make_address("192.168.1.2"), 5000), "192.168.1.2:5000");
  EXPECT_EQ(endpointText(boost::asio::ip::make_address("fe80::1"), 80), "[fe80::1]:80");
}

TEST(Utf8, RejectsMalformedSequences) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true},
      {"gr\xC3\xBC\xC3\x9F", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(isValidUtf8(bytes), valid) << bytes;
}

TEST(Utf8, ReplacesEachStrayByteAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
      {"caf\xE9 bar", "caf\xEF\xBF\xBD bar"},  // Latin-1
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ok\xF0\x9F\x98", "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(withReplacementCharacters(bytes), text) << bytes;
    EXPECT_TRUE(isValidUtf8(withReplacementCharacters(bytes)));
  }
}

}  // namespace
}  // namespace orvalith
