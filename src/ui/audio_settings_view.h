#pragma once

#include <QWidget>

class QLabel;

namespace orvalith {

class AppStateModel;
class StatusDot;

// The "Audio" section: whether system audio is captured, and the fixed facts of the codec.
class AudioSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit AudioSettingsView(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void refresh();

  AppStateModel& model_;
  StatusDot* statusDot_;
  QLabel* statusText_;
};

}  // namespace orvalith
