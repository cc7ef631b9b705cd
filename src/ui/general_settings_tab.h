#pragma once

#include <QWidget>

namespace orvalith {

class AppStateModel;
class InfoRow;
class PermissionRow;

// The settings window's "General" tab, also the main window's "Settings" section: system facts,
// the two permissions with their help buttons, the start at login, and the version.
class GeneralSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit GeneralSettingsTab(AppStateModel& model, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppStateModel& model_;
  InfoRow* gpuRow_;
  InfoRow* encoderRow_;
  InfoRow* hostNameRow_;
  PermissionRow* captureRow_;
  PermissionRow* inputRow_;
};

}  // namespace orvalith
