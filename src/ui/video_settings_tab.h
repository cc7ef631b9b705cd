#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;

namespace orvalith {

class AppStateModel;
class VideoQualityControls;

// The settings window's "Video" tab: bitrates, frame rate and image options.
class VideoSettingsTab : public QWidget {
  Q_OBJECT

 public:
  explicit VideoSettingsTab(AppStateModel& model, QWidget* parent = nullptr);

 private:
  void commitBitrate(QLineEdit* field, bool target);
  void refresh();

  AppStateModel& model_;
  QLineEdit* targetBitrateField_;
  QLineEdit* maxBitrateField_;
  QComboBox* fpsPicker_;
  VideoQualityControls* qualityControls_;
};

}  // namespace orvalith
