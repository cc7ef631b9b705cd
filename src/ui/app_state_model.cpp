#include "ui/app_state_model.h"

#include <QPointer>

namespace orvalith {

AppStateModel::AppStateModel(AppState& state, QObject* parent) : QObject(parent), state_(state) {
  // AppState outlives the model in the GUI, but not necessarily in tests: guard every callback.
  QPointer<AppStateModel> self(this);
  state_.addObserver([self](AppStateField field) {
    if (self) emit self->changed(field);
  });
  state_.permissions().onChange = [self] {
    if (self) emit self->permissionsChanged();
  };
  state_.settings().onChange = [self] {
    if (self) emit self->settingsChanged();
  };
  state_.logStore().setOnChange([self] {
    if (self) emit self->logsChanged();
  });
}

AppStateModel::~AppStateModel() {
  state_.permissions().onChange = nullptr;
  state_.settings().onChange = nullptr;
  state_.logStore().setOnChange(nullptr);
}

}  // namespace orvalith
