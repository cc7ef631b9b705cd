/*
 * Lists the networks of the local interfaces and keeps a shared copy of that list current.
 * readInterfaceNetworks walks getifaddrs, turns each up, non-loopback address into its masked
 * network, and drops those countsAsOwnNetwork rejects as well as repeats. LocalNetworks reads the
 * list once at construction. A watcher thread then polls the netlink socket and an eventfd, and
 * after a reported change it reads again. If the list differs, it swaps in a new immutable
 * snapshot under the mutex and wakes waiters. The destructor writes the eventfd to end the thread.
 */
#include "support/local_networks.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/logger.h"
#include "support/thread_name.h"

namespace orvalith {
namespace {

namespace ip = boost::asio::ip;

template <std::size_t N>
unsigned prefixLengthOf(const std::array<unsigned char, N>& mask) {
  unsigned length = 0;
  for (const unsigned char byte : mask) length += static_cast<unsigned>(std::popcount(byte));
  return length;
}

// The address and prefix length of one getifaddrs entry; none for other families.
std::optional<IpNetwork> networkOf(const ifaddrs& entry) {
  if (entry.ifa_addr->sa_family == AF_INET) {
    ip::address_v4::bytes_type address{}, mask{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr,
                address.size());
    // With no netmask the mask stays all ones, giving /32 for IPv4 or /128 for IPv6, that is, the
    // single address.
    mask.fill(0xFF);
    if (entry.ifa_netmask) {
      std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr,
                  mask.size());
    }
    return IpNetwork::containing(ip::address_v4(address), prefixLengthOf(mask));
  }
  if (entry.ifa_addr->sa_family == AF_INET6) {
    ip::address_v6::bytes_type address{}, mask{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr,
                address.size());
    mask.fill(0xFF);
    if (entry.ifa_netmask) {
      std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask)->sin6_addr,
                  mask.size());
    }
    return IpNetwork::containing(ip::address_v6(address), prefixLengthOf(mask));
  }
  return std::nullopt;
}

std::string listText(const std::vector<IpNetwork>& networks) {
  // The list reads "none" in the log lines when it is empty.
  if (networks.empty()) return "none";
  std::vector<std::string> texts;
  for (const IpNetwork& network : networks) texts.push_back(network.text());
  return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace

std::vector<IpNetwork> readInterfaceNetworks() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    logger().warning("Cannot read this computer's network interfaces: {}", std::strerror(errno));
    return {};
  }
  // freeifaddrs releases the list on every return from here on.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<IpNetwork> networks;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address, interfaces that are down, and loopback interfaces are skipped.
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_UP) == 0 ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const auto network = networkOf(*entry);
    if (!network) continue;
    if (!countsAsOwnNetwork(*network)) {
      logger().warning("Not counting {} as a local network: wider than /{} (IPv4) or /{} (IPv6)",
                       network->text(), kShortestOwnPrefixV4, kShortestOwnPrefixV6);
      continue;
    }
    // Two addresses on the same network give one entry, and the list keeps first-seen order.
    if (std::find(networks.begin(), networks.end(), *network) == networks.end())
      networks.push_back(*network);
  }
  return networks;
}

LocalNetworks& LocalNetworks::shared() {
  static LocalNetworks instance;
  return instance;
}

// changes_ is declared before stopFd_, so it is subscribed before the read below, and a change
// arriving during that read is still reported.
LocalNetworks::LocalNetworks() : stopFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // errno is read right after eventfd fails, before any later call can overwrite it.
  const std::string watchError = !changes_.valid() ? changes_.error()
                                 : stopFd_ < 0     ? std::string(std::strerror(errno))
                                                   : std::string();
  networks_ = std::make_shared<const std::vector<IpNetwork>>(readInterfaceNetworks());
  logger().info("This computer's networks: {}", listText(*networks_));
  // Without watching no thread is started, so the destructor's joinable() check skips the eventfd
  // write.
  if (!watchError.empty()) {
    logger().warning(
        "Network changes cannot be watched ({}); peers are judged against the networks found "
        "at start-up",
        watchError);
    return;
  }
  thread_ = std::thread([this] {
    nameThisThread("orv-netwatch");
    watch();
  });
}

LocalNetworks::~LocalNetworks() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, so the poll in watch() returns and the thread
    // exits before the join.
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

// Returns a copy of the shared pointer, so the caller's snapshot stays valid after reread swaps in
// another.
LocalNetworks::Snapshot LocalNetworks::current() const {
  std::lock_guard lock(mutex_);
  return networks_;
}

bool LocalNetworks::waitUntil(const std::function<bool(const std::vector<IpNetwork>&)>& ready,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // wait_for tests `ready` first under the mutex, so a condition that already holds returns at
  // once; reread's notify_all makes it test again after each change.
  return changed_.wait_for(lock, timeout, [&] { return ready(*networks_); });
}

void LocalNetworks::watch() {
  std::array<pollfd, 2> watched{{{changes_.fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}}};
  for (;;) {
    // Blocks with no timeout, until either a netlink report or the eventfd wakes it.
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      logger().warning("Network changes are no longer watched: {}", std::strerror(errno));
      return;
    }
    // A stop request wins over any pending change reports.
    if (watched[1].revents != 0) return;
    // POLLERR too: an overflowed socket reports ENOBUFS once, which drain() takes as a change.
    if (watched[0].revents != 0 && changes_.drain()) reread();
  }
}

void LocalNetworks::reread() {
  // The interfaces are read before the lock is taken, so current() is not held up by those system
  // calls.
  auto networks = std::make_shared<const std::vector<IpNetwork>>(readInterfaceNetworks());
  {
    std::lock_guard lock(mutex_);
    // An unchanged list is neither swapped nor announced, so a link that goes down and up again
    // logs nothing.
    if (*networks == *networks_) return;
    networks_ = networks;
  }
  changed_.notify_all();
  logger().info("This computer's networks changed: {}", listText(*networks));
}

}  // namespace orvalith
