#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvalith {

class ActivitySpinner;
class AppStateModel;
class StatusDot;

// The tray icon's panel: header, permission prompts, status, the window list and the footer, in a
// frameless popup 320 pixels wide. Reads everything from the model; the window-level actions
// (main window, settings, quit) are left to its owner through the signals.
class MenuBarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;
  static constexpr int kListMaxHeight = 200;

  explicit MenuBarView(AppStateModel& model, QWidget* parent = nullptr);

  // What opening the panel and "Check Again" run: both permission checks, and a window-list
  // refresh when screen capture was granted before this check.
  void recheckPermissions();

 signals:
  void showMainWindowRequested();
  void openSettingsRequested();
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makePermissionsWarning();
  QWidget* makeStatusSection();
  QWidget* makeWindowListSection();
  QWidget* makeFooter();

  void refresh();
  void refreshStatistics();
  void rebuildWindowList();

  AppStateModel& model_;
  StatusDot* streamingDot_;
  QWidget* permissionsWarning_;
  QWidget* permissionsDivider_;
  QPushButton* grantCapture_;
  QPushButton* grantInput_;
  QLabel* gpuLabel_;
  QLabel* encoderLabel_;
  QLabel* clientIcon_;
  QLabel* clientLabel_;
  QWidget* streamCountRow_;
  QLabel* streamCountLabel_;
  QWidget* statsRow_;
  QLabel* statsLabel_;
  QWidget* linkRow_;
  QLabel* linkLabel_;
  QPushButton* shareButton_;
  QToolButton* refreshButton_;
  QWidget* scanningRow_;
  QLabel* emptyLabel_;
  QScrollArea* windowList_;
  QVBoxLayout* windowRows_;
};

}  // namespace orvalith
