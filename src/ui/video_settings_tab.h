#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace orvalith {

class AppStateModel;

// The settings window's "Video" tab: bitrates, frame rate and image options.
class VideoSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit VideoSettingsTab(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void commitBitrate(QLineEdit* field, bool target);
  void refresh();

  AppStateModel& model_;
  bool refreshing_ = false;
  QLineEdit* targetBitrateField_;
  QLineEdit* maxBitrateField_;
  QComboBox* fpsPicker_;
  QCheckBox* sharpeningSwitch_;
  QWidget* sharpnessRow_;
  QSlider* sharpnessSlider_;
  QLabel* sharpnessLabel_;
  QCheckBox* vsyncSwitch_;
  QCheckBox* fullRangeSwitch_;
};

}  // namespace orvalith
