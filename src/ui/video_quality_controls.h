#pragma once

#include <QObject>

class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace orvalith {

class AppStateModel;

// The image options both the main window's "Streaming" section and the settings window's "Video"
// tab offer: CAS sharpening ("sharpeningSwitch") with its strength ("sharpnessRow", hidden while
// sharpening is off), VSync frame pacing ("vsyncSwitch") and full-range colour
// ("fullRangeSwitch"), written straight into the settings. The caller styles the strength's
// caption and value labels; the controls are added to `layout`.
class VideoQualityControls : public QObject {
  Q_OBJECT

 public:
  VideoQualityControls(AppStateModel& model, QVBoxLayout* layout, QLabel* sharpnessCaption,
                       QLabel* sharpnessValue, QWidget* parent);

  // Shows the stored values without writing them back.
  void refresh();

 private:
  AppStateModel& model_;
  bool refreshing_ = false;
  QCheckBox* sharpeningSwitch_;
  QWidget* sharpnessRow_;
  QSlider* sharpnessSlider_;
  QLabel* sharpnessLabel_;
  QCheckBox* vsyncSwitch_;
  QCheckBox* fullRangeSwitch_;
};

}  // namespace orvalith
