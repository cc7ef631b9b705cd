#include "ui/local_address_watcher.h"

#include <QSocketNotifier>

#include "app/app_state.h"
#include "support/logger.h"

namespace orvalith {

LocalAddressWatcher::LocalAddressWatcher(QObject* parent) : QObject(parent) {
  if (!changes_.valid()) {
    logger().warning(
        "Network changes cannot be watched ({}); the local address shown is the one "
        "found at start-up",
        changes_.error());
  }
  // Read once the socket listens, so that no change falls in between.
  address_ = QString::fromStdString(AppState::localIPAddress());
  if (!changes_.valid()) return;
  notifier_ = new QSocketNotifier(changes_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &LocalAddressWatcher::reread);
}

LocalAddressWatcher::~LocalAddressWatcher() {
  delete notifier_;  // before its socket goes
}

void LocalAddressWatcher::reread() {
  // The messages only say that something changed; the interfaces are read once per burst.
  if (!changes_.drain()) return;
  QString address = QString::fromStdString(AppState::localIPAddress());
  if (address == address_) return;
  address_ = std::move(address);
  emit changed();
}

}  // namespace orvalith
