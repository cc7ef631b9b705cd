#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/address_changes.h"
#include "support/network_policy.h"

namespace orvalith {

// The networks of this computer's interfaces that are up (loopback aside), as getifaddrs reports
// them: each address masked to its prefix, IPv4 and IPv6, without repeats. Reads the interfaces:
// a system call per interface.
std::vector<IpNetwork> readInterfaceNetworks();

// The networks of this computer's interfaces, kept current off the hot path: a thread of its own
// ("orv-netwatch") reads them again whenever the kernel reports that addresses or links changed,
// and whoever judges a peer takes the latest list. Logs the list when it changes.
class LocalNetworks {
 public:
  using Snapshot = std::shared_ptr<const std::vector<IpNetwork>>;

  // The process's list, watched from the first call to the end of the process. Any thread.
  static LocalNetworks& shared();

  // Reads the interfaces once the change reports are subscribed (so that no change falls in
  // between) and starts watching. Without a netlink socket (a sandbox may forbid one) the list
  // stays as found here, with a warning.
  LocalNetworks();
  // Stops watching and joins the thread.
  ~LocalNetworks();
  LocalNetworks(const LocalNetworks&) = delete;
  LocalNetworks& operator=(const LocalNetworks&) = delete;

  // Never null. Any thread.
  Snapshot current() const;

  // Waits until `ready(networks)` holds for the current list, at most `timeout`; whether it did.
  // For callers (tests) that just changed an address and need the host to have seen it.
  bool waitUntil(const std::function<bool(const std::vector<IpNetwork>&)>& ready,
                 std::chrono::milliseconds timeout) const;

 private:
  void watch();
  void reread();

  AddressChanges changes_;
  int stopFd_ = -1;  // an eventfd: readable once the destructor asks the thread to end
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Snapshot networks_;
  std::thread thread_;
};

}  // namespace orvalith
