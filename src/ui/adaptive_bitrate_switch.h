#pragma once

#include <QCheckBox>

namespace orvalith {

class AppStateModel;

// The "Adaptive Bitrate" switch of the streaming section and the Video tab
// ("adaptiveBitrateSwitch"): shows the setting, follows its changes and writes the user's toggle
// straight into it.
class AdaptiveBitrateSwitch : public QCheckBox {
  Q_OBJECT

 public:
  explicit AdaptiveBitrateSwitch(AppStateModel& model, QWidget* parent = nullptr);

  // The target bit rate's label: while the video adapts, the target is its upper limit.
  static QString targetLabel(const QString& name, bool adaptive);

 private:
  void refresh();

  AppStateModel& model_;
  bool refreshing_ = false;
};

}  // namespace orvalith
