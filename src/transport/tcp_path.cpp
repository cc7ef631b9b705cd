/*
 * Reads the kernel's TCP_INFO for a connected socket into a LinkSample, and sets the socket's
 * TCP_NOTSENT_LOWAT; the two functions are thin wrappers over getsockopt and setsockopt and share
 * no state.
 */
#include "transport/tcp_path.h"

// The kernel's own tcp_info: the C library's lacks the unsent and acknowledged byte counts.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvalith {

std::optional<LinkSample> readTcpPath(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // A failed call, for example on a socket that is not TCP, yields none rather than a half-filled
  // sample.
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  LinkSample sample;
  sample.at = std::chrono::steady_clock::now();
  sample.bytesAcked = info.tcpi_bytes_acked;
  sample.kernelUnsent = info.tcpi_notsent_bytes;
  // The kernel reports both round-trip times in microseconds.
  sample.rtt = std::chrono::microseconds(info.tcpi_rtt);
  sample.minRtt = std::chrono::microseconds(info.tcpi_min_rtt);
  // The kernel gives bytes per second, so times 8 is bits per second: 2,500,000 B/s becomes
  // 20,000,000 bit/s. An app-limited sample measures how little was offered, not the path, so
  // deliveryRate keeps its default then.
  if (!info.tcpi_delivery_rate_app_limited) sample.deliveryRate = info.tcpi_delivery_rate * 8;
  return sample;
}

void limitKernelUnsent(int socket, std::size_t bytes) {
  // The option takes an int. The result of setsockopt is ignored, which is what makes this best
  // effort.
  const int limit = static_cast<int>(bytes);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit);
}

}  // namespace orvalith
