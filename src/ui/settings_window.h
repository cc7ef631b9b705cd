#pragma once

#include <QWidget>

class QTabWidget;

namespace orvalith {

class AppStateModel;

// The preferences window: tabs Video, Network and General in a fixed 450 by 350 tab view.
// A top-level window; the caller shows it.
class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kVideoTab = 0;
  static constexpr int kNetworkTab = 1;
  static constexpr int kGeneralTab = 2;

  explicit SettingsWindow(AppStateModel& model, QWidget* parent = nullptr);

  // Selects a tab: 0 video, 1 network, 2 general.
  void showTab(int index);

 private:
  QTabWidget* tabs_;
};

}  // namespace orvalith
