#pragma once

#include <QScrollArea>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvalith {

class AppStateModel;
class StatusDot;

// The main window's first section: connection and system cards, live statistics while streams
// run, and the capturable windows. Reads everything from the model; owns no data.
class DashboardView : public QScrollArea {
  Q_OBJECT

 public:
  explicit DashboardView(AppStateModel& model, QWidget* parent = nullptr);

 private:
  QWidget* makeConnectionCard();
  QWidget* makeSystemCard();
  QWidget* makeStatisticsCard();
  QWidget* makeWindowListCard();

  void refresh();
  void refreshStatistics();
  void rebuildWindowList();

  AppStateModel& model_;
  StatusDot* clientDot_;
  QLabel* clientTitle_;
  QLabel* clientDetail_;
  QWidget* streamCountRow_;
  QLabel* streamCountLabel_;
  QLabel* gpuValue_;
  QLabel* encoderValue_;
  QLabel* ipValue_;
  QLabel* trustedValue_;
  QWidget* statisticsCard_;
  QLabel* fpsValue_;
  QLabel* bitrateValue_;
  QLabel* framesValue_;
  QLabel* latencyValue_;
  QLabel* statisticsDetail_;  // what happened to the captured frames, and the whole path's time
  QLabel* linkLine_;          // what the link carries and the video uses of it
  QPushButton* shareButton_;
  QToolButton* refreshButton_;
  QWidget* permissionPrompt_;
  QWidget* scanningRow_;
  QLabel* emptyLabel_;
  QWidget* windowRows_;
  QVBoxLayout* windowRowsLayout_;
};

}  // namespace orvalith
