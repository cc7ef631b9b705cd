/*
 * Shows and sets the launch-at-login state. Toggling the box asks AppState to write or remove the
 * autostart entry and keeps the result's description in failure_. refresh then reads the real
 * state back into the box and picks the note; it also runs on every show and every settings
 * change.
 */
#include "ui/launch_at_login_switch.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/view_style.h"

namespace orvalith {

LaunchAtLoginSwitch::LaunchAtLoginSwitch(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  box_ = new QCheckBox("Launch at Login");
  box_->setObjectName("launchAtLoginSwitch");
  const Autostart& autostart = model_.state().autostart();
  box_->setToolTip(QString("Starts %1 when you log in (%2).")
                       .arg(QString::fromStdString(autostart.program().string()),
                            QString::fromStdString(autostart.entryPath().string())));
  connect(box_, &QCheckBox::toggled, this, &LaunchAtLoginSwitch::toggle);
  column->addWidget(box_);
  note_ = viewStyle::makeLabel({}, viewStyle::TextSize::caption, viewStyle::secondary());
  note_->setObjectName("launchAtLoginNote");
  note_->setWordWrap(true);
  column->addWidget(note_);
  connect(&model_, &AppStateModel::settingsChanged, this, &LaunchAtLoginSwitch::refresh);
  refresh();
}

void LaunchAtLoginSwitch::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void LaunchAtLoginSwitch::toggle(bool on) {
  const AutostartResult result = model_.state().setLaunchAtLogin(on);
  // An empty description clears a note left behind by an earlier failed toggle.
  failure_ = QString::fromStdString(result.description);
  refresh();
}

void LaunchAtLoginSwitch::refresh() {
  AppState& state = model_.state();
  const bool on = state.launchAtLogin();
  {
    // Without blocking, setChecked would emit toggled and call toggle again, writing the entry
    // from inside a refresh.
    const QSignalBlocker quiet(box_);
    box_->setChecked(on);
  }
  QString note = failure_;
  // A failure note comes first. Otherwise, while the switch is on, a note appears only when the
  // entry's current Exec differs from the value this program writes; it says "nothing" when there
  // is no current Exec.
  if (note.isEmpty() && on) {
    const auto exec = state.autostart().currentExec();
    if (exec != state.autostart().execValue()) {
      note = QString("Starts %1 at login").arg(QString::fromStdString(exec.value_or("nothing")));
    }
  }
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
}

}  // namespace orvalith
