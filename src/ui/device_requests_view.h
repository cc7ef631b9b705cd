#pragma once

#include <QWidget>

class QVBoxLayout;

namespace orvalith {

class AppStateModel;

// The devices that wait for the user's approval, one row each: who asks, then Allow and Deny.
// Hidden while none waits. Shown in the tray panel and on the dashboard.
class DeviceRequestsView : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceRequestsView(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();

  AppStateModel& model_;
  QVBoxLayout* rows_;
};

}  // namespace orvalith
