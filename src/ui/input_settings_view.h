#pragma once

#include <QWidget>

class QLabel;

namespace orvalith {

class AppStateModel;
class StatusDot;

// The "Input" section: whether headset input is listened for, and how it is mapped.
class InputSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit InputSettingsView(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void refresh();

  AppStateModel& model_;
  StatusDot* statusDot_;
  QLabel* statusText_;
  QWidget* details_;  // protocol, port and features; only while streaming
};

}  // namespace orvalith
