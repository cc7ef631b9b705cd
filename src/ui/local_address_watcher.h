#pragma once

#include <QObject>
#include <QString>

#include "support/address_changes.h"

class QSocketNotifier;

namespace orvalith {

// The address a headset on the local network reaches this computer at, read again only when the
// kernel reports a change of addresses or links: reading the interfaces is a system call per
// interface, and the dashboard and About page show the address all the time.
class LocalAddressWatcher : public QObject {
  Q_OBJECT

 public:
  explicit LocalAddressWatcher(QObject* parent = nullptr);
  ~LocalAddressWatcher() override;

  const QString& address() const { return address_; }

 signals:
  void changed();

 private:
  void reread();

  AddressChanges changes_;
  QSocketNotifier* notifier_ = nullptr;
  QString address_;
};

}  // namespace orvalith
