#include "support/address_changes.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalith {

AddressChanges::AddressChanges() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Links too: an interface that goes down keeps its addresses but no longer reaches anyone.
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error_ = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

AddressChanges::~AddressChanges() {
  if (fd_ >= 0) ::close(fd_);
}

bool AddressChanges::drain() {
  if (fd_ < 0) return false;
  bool changed = false;
  char buffer[8192];
  for (;;) {
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (size > 0) {
      changed = true;
    } else if (size < 0 && errno == ENOBUFS) {
      changed = true;  // reports were dropped; the socket reads on after this error
    } else if (size < 0 && errno == EINTR) {
      continue;
    } else {
      return changed;  // EAGAIN: nothing more waits
    }
  }
}

}  // namespace orvalith
