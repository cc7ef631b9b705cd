/*
 * Checks the peer-address policy: classifyPeer sorts an address into loopback, a fixed private,
 * link-local, unique-local or shared range, one of the host's own interface networks, or notLocal;
 * notLocalReason words the refusal; IpNetwork masks addresses and tests containment. LogRateLimit,
 * endpointText and the UTF-8 helpers are checked alongside. Each case table is walked in a loop
 * that streams the input after the expectation, so a failure names the address or bytes that
 * broke.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "support/log_rate_limit.h"
#include "support/network_policy.h"
#include "support/utf8.h"

namespace orvalith {
namespace {

// Masks the parsed address down to prefixLength bits, so a network can be named by any address
// inside it; make_address throws on unparsable text, which fails the test.
IpNetwork network(const char* address, unsigned prefixLength) {
  return IpNetwork::containing(boost::asio::ip::make_address(address), prefixLength);
}

TEST(NetworkPolicy, JudgesPeersAgainstTheFixedRangesAndTheHostsOwnNetworks) {
  // The host's own interfaces: a /24 of a public range, a global IPv6 /64, and networks the fixed
  // ranges cover already.
  const std::vector<IpNetwork> own = {network("192.0.2.7", 24), network("2001:db8::1:2:3:4", 64),
                                      network("10.77.0.1", 24), network("fe80::1", 64)};
  using enum PeerNetwork;
  const std::vector<std::pair<std::string, PeerNetwork>> cases = {
      {"127.0.0.1", loopback},
      {"127.255.255.254", loopback},
      {"::1", loopback},
      {"10.1.2.3", privateRange},
      {"172.16.0.1", privateRange},
      {"172.31.255.254", privateRange},
      {"172.32.0.1", notLocal},
      {"172.15.255.255", notLocal},
      {"192.168.1.20", privateRange},
      {"192.169.0.1", notLocal},
      {"169.254.10.10", linkLocal},
      {"169.255.0.1", notLocal},
      {"fe80::1", linkLocal},
      {"febf::1", linkLocal},
      {"fec0::1", notLocal},
      {"fd12:3456::1", uniqueLocal},
      {"fc00::1", uniqueLocal},
      {"fe00::1", notLocal},
      {"100.64.0.1", sharedAddressSpace},
      {"100.127.255.254", sharedAddressSpace},
      {"100.63.255.255", notLocal},
      {"100.128.0.1", notLocal},
      {"192.0.2.1", ownNetwork},
      {"192.0.2.255", ownNetwork},
      {"192.0.3.1", notLocal},
      {"192.0.1.255", notLocal},
      {"203.0.113.9", notLocal},
      {"8.8.8.8", notLocal},
      {"2001:db8::ffff", ownNetwork},
      {"2001:db8:0:0:ffff:ffff:ffff:ffff", ownNetwork},
      {"2001:db8:0:1::1", notLocal},
      {"2001:db9::1", notLocal},
      {"2a00:1450::1", notLocal},
      // IPv4-mapped IPv6 is judged as IPv4; the older IPv4-compatible form is not.
      {"::ffff:127.0.0.1", loopback},
      {"::ffff:192.168.0.5", privateRange},
      {"::ffff:169.254.1.1", linkLocal},
      {"::ffff:100.64.1.1", sharedAddressSpace},
      {"::ffff:192.0.2.9", ownNetwork},
      {"::ffff:203.0.113.9", notLocal},
      {"::192.0.2.9", notLocal},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(classifyPeer(boost::asio::ip::make_address(text), own), expected) << text;
  }
  // Without the own networks, the public ones are strangers.
  EXPECT_EQ(classifyPeer(boost::asio::ip::make_address("192.0.2.1"), {}), notLocal);
  // The own IPv6 /64 is likewise unknown without the list, while the fixed private range needs no
  // list at all.
  EXPECT_EQ(classifyPeer(boost::asio::ip::make_address("2001:db8::ffff"), {}), notLocal);
  EXPECT_EQ(classifyPeer(boost::asio::ip::make_address("10.1.2.3"), {}), privateRange);

  // An interface network this wide (a VPN's default route as an address, a /0 set by hand, a
  // provider's /8) would make the internet local: it does not count.
  const auto network = [](const char* address, unsigned prefix) {
    // Shadows the file-level helper of the same name inside this test and builds the same masked
    // network.
    return IpNetwork::containing(boost::asio::ip::make_address(address), prefix);
  };
  // Each row puts the peer inside the interface network: IPv4 prefixes 0, 1 and 8 and IPv6
  // prefixes 0 and 32 are ignored, while /16 and /48 still count as the host's own.
  const struct {
    IpNetwork own;
    const char* peer;
    PeerNetwork expected;
  } wide[] = {
      {network("203.0.113.5", 0), "198.51.100.2", notLocal},
      {network("203.0.113.5", 1), "198.51.100.2", notLocal},
      {network("203.0.113.5", 8), "203.1.2.3", notLocal},
      {network("203.0.113.5", 16), "203.0.1.2", ownNetwork},
      {network("2001:db8::5", 0), "2001:db8:ffff::1", notLocal},
      {network("2001:db8::5", 32), "2001:db8:ffff::1", notLocal},
      {network("2001:db8::5", 48), "2001:db8:0:ffff::1", ownNetwork},
  };
  for (const auto& c : wide) {
    // A one-element array, so classifyPeer sees only this row's network.
    const IpNetwork own[] = {c.own};
    EXPECT_EQ(classifyPeer(boost::asio::ip::make_address(c.peer), own), c.expected)
        << c.own.text() << " " << c.peer;
  }
}

TEST(NetworkPolicy, ARefusalNamesTheRuleAndTheHostsOtherNetworks) {
  const std::vector<IpNetwork> own = {network("192.0.2.7", 24),   network("10.77.0.1", 24),
                                      network("fe80::1", 64),     network("100.100.1.1", 16),
                                      network("2001:db8::1", 64), network("192.0.2.8", 24)};
  EXPECT_EQ(notLocalReason(own),
            "not on a local network (not private, link-local, unique-local or 100.64/10, and on "
            "none of this computer's networks: 192.0.2.0/24, 2001:db8::/64)");
  // With no network left to list, the sentence ends in its own wording rather than with an empty
  // list.
  EXPECT_EQ(notLocalReason({}),
            "not on a local network (not private, link-local, unique-local or 100.64/10, and "
            "this computer's interfaces are on no other network)");
  // A network wider than a fixed range is not covered by it.
  EXPECT_EQ(notLocalReason(std::vector{network("172.0.0.1", 8)}),
            "not on a local network (not private, link-local, unique-local or 100.64/10, and on "
            "none of this computer's networks: 172.0.0.0/8)");
}

TEST(NetworkPolicy, NetworksMaskTheirAddresses) {
  // Prefixes above the address width are clamped (40 becomes /32), an IPv4-mapped address is
  // masked as IPv4, and only the leading bits survive: /52 keeps the top four bits of 0x5678,
  // giving 5000.
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
      {"192.0.2.7", 24, "192.0.2.0/24"},
      {"192.0.2.7", 32, "192.0.2.7/32"},
      {"192.0.2.7", 40, "192.0.2.7/32"},
      {"192.0.2.7", 0, "0.0.0.0/0"},
      {"172.31.1.1", 12, "172.16.0.0/12"},
      {"100.100.1.1", 10, "100.64.0.0/10"},
      {"2001:db8::1:2:3:4", 64, "2001:db8::/64"},
      {"2001:db8:1234:5678::1", 52, "2001:db8:1234:5000::/52"},
      {"fe80::1", 10, "fe80::/10"},
      {"::ffff:192.0.2.7", 24, "192.0.2.0/24"},
  };
  for (const auto& [address, prefixLength, text] : cases) {
    EXPECT_EQ(network(address.c_str(), prefixLength).text(), text)
        << address << "/" << prefixLength;
  }
  // Containment holds only from the wider network to the narrower one, and never across address
  // families.
  EXPECT_TRUE(network("192.0.2.0", 24).contains(network("192.0.2.128", 25)));
  EXPECT_FALSE(network("192.0.2.128", 25).contains(network("192.0.2.0", 24)));
  EXPECT_FALSE(network("192.0.2.0", 24).contains(boost::asio::ip::make_address("2001:db8::1")));
}

TEST(LogRateLimit, OneLinePerKeyAndABoundInAllPerInterval) {
  // Two lines per 60 seconds across all keys and at most one per key in that time; admit returns
  // how many lines were left out since the previous admitted one, or nullopt when this line is
  // left out too.
  LogRateLimit limit(2, std::chrono::seconds(60));
  const auto start = LogRateLimit::Clock::now();
  const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  EXPECT_EQ(limit.admit("a", at(0)), 0u);
  EXPECT_EQ(limit.admit("a", at(1)), std::nullopt);  // the same peer again
  EXPECT_EQ(limit.admit("b", at(2)), 1u);            // and says that one line was left out
  EXPECT_EQ(limit.admit("c", at(3)), std::nullopt);  // two lines a minute in all
  // a's line at 0 s is only 59 s old, so the key is still blocked.
  EXPECT_EQ(limit.admit("a", at(59)), std::nullopt);
  // The line at 0 s has left the window, leaving only b's at 2 s in the overall budget; the 2
  // counts c at 3 s and a at 59 s, because admitting b reset the count.
  EXPECT_EQ(limit.admit("a", at(60)), 2u);            // a minute after its last line
  EXPECT_EQ(limit.admit("c", at(61)), std::nullopt);  // b's line is still within the minute
  // b's line at 2 s is now 60 s old and leaves the window; the 1 is c's refused line at 61 s.
  EXPECT_EQ(limit.admit("c", at(62)), 1u);
  // A zero count adds no note; a positive one becomes a parenthesised suffix for the log line.
  EXPECT_EQ(LogRateLimit::leftOutNote(0), "");
  EXPECT_EQ(LogRateLimit::leftOutNote(3), " (3 more like it were not logged)");
}

// IPv6 addresses are bracketed so the colon before the port cannot be read as part of the address.
TEST(NetworkPolicy, EndpointTextBracketsIpv6) {
  EXPECT_EQ(endpointText(boost::asio::ip::make_address("192.168.1.2"), 5000), "192.168.1.2:5000");
  EXPECT_EQ(endpointText(boost::asio::ip::make_address("fe80::1"), 80), "[fe80::1]:80");
}

TEST(Utf8, RejectsMalformedSequences) {
  // Pairs well-formed inputs with several kinds of malformed input, each of which must reject the
  // whole string.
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
  // Well-formed input passes through unchanged, and every output is fed back to isValidUtf8, so
  // the replacement never yields bytes the checker rejects.
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(withReplacementCharacters(bytes), text) << bytes;
    EXPECT_TRUE(isValidUtf8(withReplacementCharacters(bytes)));
  }
}

}  // namespace
}  // namespace orvalith
