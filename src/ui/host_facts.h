#pragma once

#include <QString>

namespace orvalith {

// Fixed and per-host facts that several views show.
inline constexpr const char* kHostVersion = "0.1.0";
inline constexpr int kProtocolVersion = 1;

// The name headsets are sent in the welcome (see hostName()).
QString hostDisplayName();
// The distribution's pretty name and the kernel release, e.g. "Debian GNU/Linux 12 (bookworm),
// kernel 6.1.0-18-amd64".
QString operatingSystemVersion();

}  // namespace orvalith
