#pragma once

#include <QWidget>

class QComboBox;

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
  KbpsField* targetBitrateField_;
  KbpsField* maxBitrateField_;
  QComboBox* fpsPicker_;
  VideoQualityControls* qualityControls_;
};

}  // namespace orvalith
