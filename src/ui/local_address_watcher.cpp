#include "ui/local_address_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "app/app_state.h"
#include "support/logger.h"

namespace orvalith {

LocalAddressWatcher::LocalAddressWatcher(QObject* parent) : QObject(parent) {
  socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (socket_ < 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    logger().warning(
        "Network changes cannot be watched ({}); the local address shown is the one "
        "found at start-up",
        std::strerror(errno));
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  // Read once the socket listens, so that no change falls in between.
  address_ = QString::fromStdString(AppState::localIPAddress());
  if (socket_ < 0) return;
  notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &LocalAddressWatcher::reread);
}

LocalAddressWatcher::~LocalAddressWatcher() {
  delete notifier_;  // before its socket goes
  if (socket_ >= 0) ::close(socket_);
}

void LocalAddressWatcher::reread() {
  // The messages only say that something changed; the interfaces are read once per burst.
  char buffer[8192];
  while (::recv(socket_, buffer, sizeof buffer, 0) > 0) {
  }
  QString address = QString::fromStdString(AppState::localIPAddress());
  if (address == address_) return;
  address_ = std::move(address);
  emit changed();
}

}  // namespace orvalith
