#pragma once

#include <QObject>

#include "app/app_state.h"

namespace orvalith {

// The one bridge from the core to the widgets: re-emits AppState, permission and log-store
// changes as Qt signals on the main thread. Widgets read the core through `state()` and call its
// operations; they keep no copy of its data.
class AppStateModel : public QObject {
  Q_OBJECT

 public:
  explicit AppStateModel(AppState& state, QObject* parent = nullptr);
  ~AppStateModel() override;

  AppState& state() const { return state_; }

 signals:
  void changed(orvalith::AppStateField field);
  void permissionsChanged();
  void settingsChanged();
  void logsChanged();

 private:
  AppState& state_;
};

}  // namespace orvalith
