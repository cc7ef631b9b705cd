#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace orvalith {

class AppStateModel;

// The settings window's "Network" tab: who may stream (the approval switch and the trusted
// devices, each with Remove), then the fixed ports and protocols, read only.
class NetworkSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkSettingsTab(AppStateModel& model, QWidget* parent = nullptr);

 private:
  QWidget* makeDevicesGroup();
  void refresh();

  AppStateModel& model_;
  QCheckBox* requireApproval_;
  QLabel* noDevices_;
  QVBoxLayout* deviceRows_;
};

}  // namespace orvalith
