/*
 * Connects a TCP client to the host and records, on a reader thread of its own, one Arrival per
 * length-prefixed packet it receives. The constructor connects and sets a 100 ms receive timeout
 * before starting the reader. pause and resume change paused_ under mutex_. The reader checks
 * those flags before each recv, and parse turns buffered bytes into arrivals. The destructor stops
 * and joins the reader before closing the socket.
 */
#include "arrival_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace orvalith::testing {
namespace {

// Assembles four bytes low byte first: bytes 01 02 00 00 give 0x0201, that is 513.
std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// A clock in 90 kHz ticks, low 32 bits, as the packets carry it.
template <typename Clock>
std::uint32_t ticks90kHz(typename Clock::time_point time) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  // Multiplying microseconds by 9/100 gives 90 kHz ticks: 1,000,000 µs becomes 90,000 ticks. Only
  // the low 32 bits are kept, so the value wraps.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros) * 9 / 100);
}

// Signed, so that a timestamp a tick ahead of the reader's clock is not four billion ticks late.
double delayMs(std::uint32_t now, std::uint32_t stamp) {
  // Wrapping subtraction then a signed cast: now 5 and stamp 0xFFFFFFFE give 7 ticks, not a huge
  // value. Dividing by 90 turns ticks into milliseconds.
  return static_cast<double>(static_cast<std::int32_t>(now - stamp)) / 90.0;
}

}  // namespace

ArrivalRecorder::ArrivalRecorder(Kind kind, const std::string& address, std::uint16_t port)
    : kind_(kind) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
  }
  // Wakes the reader to look at its stop and pause flags when nothing comes.
  const timeval timeout{0, 100'000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Started last, so every member the reader touches, fd_ included, is already set.
  reader_ = std::thread([this] { readLoop(); });
}

ArrivalRecorder::~ArrivalRecorder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Joined before the close below, so recv never runs on a closed descriptor.
  reader_.join();
  ::close(fd_);
}

void ArrivalRecorder::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void ArrivalRecorder::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

bool ArrivalRecorder::waitForArrivalAfter(std::chrono::steady_clock::time_point time,
                                          std::chrono::milliseconds timeout) {
  return arrivals_.waitUntil(
      [time](const std::vector<Arrival>& arrivals) {
        return !arrivals.empty() && arrivals.back().at >= time;
      },
      timeout);
}

void ArrivalRecorder::readLoop() {
  std::vector<std::uint8_t> chunk(256 * 1024);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // While paused the socket is left unread, so the kernel's receive buffer fills. A stop
      // request ends the wait even when paused.
      changed_.wait(lock, [this] { return stop_ || !paused_; });
      if (stop_) return;
    }
    // With nothing to read, recv returns after at most 100 ms with EAGAIN, and the loop rechecks
    // the flags.
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
      parse();
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ended_ = true;
      return;
    }
  }
}

void ArrivalRecorder::parse() {
  // All packets completed by one read count as arriving now.
  const auto now = std::chrono::steady_clock::now();
  const std::uint32_t steadyNow = ticks90kHz<std::chrono::steady_clock>(now);
  const std::uint32_t wallNow =
      ticks90kHz<std::chrono::system_clock>(std::chrono::system_clock::now());
  std::size_t offset = 0;
  // Length prefix (4), packet header (8: version, type, stream, flags, sequence, length), then
  // the timestamp (4) of either kind and, for video, the frame type.
  while (pending_.size() - offset >= 4) {
    // The prefix counts what follows it, so a prefix of 13 means a 17-byte packet.
    const std::size_t size = 4 + littleEndian32(&pending_[offset]);
    // An incomplete packet stays in pending_ until a later read completes it.
    if (pending_.size() - offset < size) break;
    const std::uint8_t* packet = &pending_[offset];
    // Packets shorter than 17 bytes, too short to reach the frame-type byte at offset 16, are
    // skipped but still consumed.
    if (size >= 17) {
      Arrival arrival;
      arrival.at = now;
      arrival.bytes = size;
      arrival.sequence = static_cast<std::uint16_t>(packet[8] | packet[9] << 8);
      const std::uint32_t stamp = littleEndian32(&packet[12]);
      if (kind_ == Kind::video) {
        arrival.streamId = packet[6];
        arrival.keyFrame = packet[16] == 1;
        arrival.delayMs = delayMs(steadyNow, stamp);
      } else {
        arrival.delayMs = delayMs(wallNow, stamp);
      }
      arrivals_.add(arrival);
    }
    offset += size;
  }
  // Only whole packets are removed, so a partial tail moves to the front of pending_.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::size_t ArrivalRecorder::unreadBytes() const {
  int unread = 0;
  // Reports 0 when the ioctl fails or the count is not positive.
  return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0 ? static_cast<std::size_t>(unread) : 0;
}

}  // namespace orvalith::testing
