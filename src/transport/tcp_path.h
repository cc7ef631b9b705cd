#pragma once

#include <cstddef>
#include <optional>

#include "transport/link_sample.h"

namespace orvalith {

// The kernel's view of a connected TCP socket's path, as a LinkSample without the host's queue;
// none when the socket cannot tell. Kept apart from the networking library, whose headers bring
// the C library's older tcp_info.
std::optional<LinkSample> readTcpPath(int socket);

// Lets the kernel hold at most about `bytes` unsent on `socket` (TCP_NOTSENT_LOWAT). Best effort.
void limitKernelUnsent(int socket, std::size_t bytes);

}  // namespace orvalith
