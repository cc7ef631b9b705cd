#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <set>

#include "app/app_state.h"

namespace orvalith {

class LocalAddressWatcher;

// The one bridge from the core to the widgets: re-emits AppState, permission and log-store
// changes as Qt signals on the main thread. Widgets read the core through `state()` and call its
// operations; they keep no copy of its data.
//
// Statistics change with every encoded frame, and a client's connection can come and go in
// bursts, while what the widgets show of them changes about once a second: those two fields are
// passed on at once and then at most once per `kCoalescing`, with the latest state.
class AppStateModel : public QObject {
  Q_OBJECT

 public:
  explicit AppStateModel(AppState& state, QObject* parent = nullptr);
  ~AppStateModel() override;

  AppState& state() const { return state_; }
  // The address a headset reaches this computer at.
  const QString& localAddress() const;

  static constexpr std::chrono::milliseconds kCoalescing{250};

 signals:
  void changed(orvalith::AppStateField field);
  void permissionsChanged();
  void settingsChanged();
  void logsChanged();
  void localAddressChanged();

 private:
  void pass(AppStateField field);
  void passPending();

  AppState& state_;
  LocalAddressWatcher* localAddress_;
  QTimer coalescing_;
  std::set<AppStateField> pending_;
};

}  // namespace orvalith
