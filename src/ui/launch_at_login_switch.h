#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace orvalith {

class AppStateModel;

// The "Launch at Login" switch of the General tab ("launchAtLoginSwitch"): checked while the
// autostart entry is there (read again whenever it shows and whenever the settings change), and
// writing or removing the entry when the user toggles it. Below it ("launchAtLoginNote"), why a
// toggle did not take, or which other program an entry edited by hand starts.
class LaunchAtLoginSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit LaunchAtLoginSwitch(AppStateModel& model, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void toggle(bool on);
  void refresh();

  AppStateModel& model_;
  QCheckBox* box_;
  QLabel* note_;
  QString failure_;  // what the last toggle came to, when it did not take
};

}  // namespace orvalith
