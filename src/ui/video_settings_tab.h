#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace orvalith {

class AppStateModel;
class KbpsField;
class VideoQualityControls;

// The settings window's "Video" tab: bitrates, frame rate and image options.
class VideoSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit VideoSettingsTab(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void commitBitrate(KbpsField* field, bool target);
  void refresh();

  AppStateModel& model_;
  QLabel* targetBitrateLabel_;  // says whether the target is the upper limit
  KbpsField* targetBitrateField_;
  KbpsField* maxBitrateField_;
  QComboBox* fpsPicker_;
  VideoQualityControls* qualityControls_;
};

}  // namespace orvalith
