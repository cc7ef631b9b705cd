/*
 * A check box bound both ways to the adaptiveBitrate setting. The user's toggles write the
 * setting, and settingsChanged reloads it; refreshing_ keeps that reload from writing back.
 */
#include "ui/adaptive_bitrate_switch.h"

#include "ui/app_state_model.h"

namespace orvalith {

AdaptiveBitrateSwitch::AdaptiveBitrateSwitch(AppStateModel& model, QWidget* parent)
    : QCheckBox("Adaptive Bitrate", parent), model_(model) {
  setObjectName("adaptiveBitrateSwitch");
  setToolTip("The video follows what the network carries, up to the target bitrate.");
  connect(this, &QCheckBox::toggled, this, [this](bool on) {
    // setChecked in refresh emits toggled when the state changes; the flag stops that echo from
    // setting the value again.
    if (!refreshing_) model_.state().settings().setAdaptiveBitrate(on);
  });
  connect(&model_, &AppStateModel::settingsChanged, this, &AdaptiveBitrateSwitch::refresh);
  refresh();
}

QString AdaptiveBitrateSwitch::targetLabel(const QString& name, bool adaptive) {
  // With adaptive on, "Target" becomes "Target (upper limit)".
  return adaptive ? name + " (upper limit)" : name;
}

void AdaptiveBitrateSwitch::refresh() {
  refreshing_ = true;
  setChecked(model_.state().settings().adaptiveBitrate());
  refreshing_ = false;
}

}  // namespace orvalith
