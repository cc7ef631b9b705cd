// Discovery datagrams: only a datagram that starts with the probe text is a probe; the client name
// it yields is always printable into the log (valid UTF-8, no zero byte) and is either "Unknown"
// or exactly the bytes after the separator up to the first zero. The reply built from it keeps
// its fixed layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "signaling/discovery_protocol.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvalith;
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto name = parseDiscoveryProbe(datagram);

  const bool isProbe =
      datagram.size() >= kDiscoveryProbePrefix.size() &&
      datagram.compare(0, kDiscoveryProbePrefix.size(), kDiscoveryProbePrefix) == 0;
  FUZZ_CHECK(name.has_value() == isProbe);
  if (!name) return 0;

  FUZZ_CHECK(isValidUtf8(*name));
  FUZZ_CHECK(name->find('\0') == std::string::npos);
  if (datagram.size() <= 18) {
    FUZZ_CHECK(*name == "Unknown");
  } else {
    const std::string_view tail = datagram.substr(18);
    const std::string_view sent = tail.substr(0, tail.find('\0'));
    FUZZ_CHECK(*name == sent || (*name == "Unknown" && !isValidUtf8(sent)));
  }

  // The name in the host-name slot: the reply is prefix, 0, name, 0, port, 0.
  const std::string reply = buildDiscoveryReply(*name, 9876);
  const std::string expected =
      std::string(kDiscoveryReplyPrefix) + '\0' + *name + '\0' + "9876" + '\0';
  FUZZ_CHECK(reply == expected);
  return 0;
}
