/*
 * Turns callbacks from AppState, its permissions and its log store into Qt signals. pass emits
 * most fields at once. A stats or connectedClient change goes out at once when the timer is idle
 * and then opens a 250 ms single-shot window. Changes arriving in that window gather in pending_,
 * and passPending emits them together.
 */
#include "ui/app_state_model.h"

#include <QPointer>
#include <utility>

#include "ui/local_address_watcher.h"

namespace orvalith {

AppStateModel::AppStateModel(AppState& state, QObject* parent)
    : QObject(parent), state_(state), localAddress_(new LocalAddressWatcher(this)) {
  connect(localAddress_, &LocalAddressWatcher::changed, this, &AppStateModel::localAddressChanged);
  coalescing_.setSingleShot(true);
  coalescing_.setInterval(kCoalescing);
  connect(&coalescing_, &QTimer::timeout, this, &AppStateModel::passPending);
  // AppState outlives the model in the GUI, but not necessarily in tests: guard every callback.
  QPointer<AppStateModel> self(this);
  state_.addObserver([self](AppStateField field) {
    // The QPointer turns null once the model is destroyed; the destructor does not remove this
    // observer, so it must check.
    if (self) self->pass(field);
  });
  state_.permissions().onChange = [self] {
    if (self) emit self->permissionsChanged();
  };
  state_.logStore().setOnChange([self] {
    if (self) emit self->logsChanged();
  });
}

// Clears the two callbacks that capture the model, so they cannot fire after it is gone.
AppStateModel::~AppStateModel() {
  state_.permissions().onChange = nullptr;
  state_.logStore().setOnChange(nullptr);
}

const QString& AppStateModel::localAddress() const { return localAddress_->address(); }

void AppStateModel::pass(AppStateField field) {
  // A settings change emits both settingsChanged and changed.
  if (field == AppStateField::settings) emit settingsChanged();
  if (field != AppStateField::stats && field != AppStateField::connectedClient) {
    emit changed(field);
    return;
  }
  if (coalescing_.isActive()) {
    // The set removes duplicates: ten stats updates in one window become a single changed(stats).
    pending_.insert(field);
    return;
  }
  emit changed(field);
  coalescing_.start();
}

void AppStateModel::passPending() {
  if (pending_.empty()) return;
  // pending_ is emptied before emitting, so any change a slot causes lands in a fresh set.
  const std::set<AppStateField> fields = std::exchange(pending_, {});
  for (const AppStateField field : fields) emit changed(field);
  // The window restarts only after something was emitted; an empty window ends, and the next
  // update goes out at once.
  coalescing_.start();  // what arrives next waits its turn as well
}

}  // namespace orvalith
