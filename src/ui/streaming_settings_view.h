#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

#include "ui/frame_rates.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace orvalith {

class AppStateModel;
class KbpsField;
class VideoQualityControls;

// The "Streaming" section: quality preset, frame rate, bitrate and image options, written
// straight into OrvalithSettings.
class StreamingSettingsView : public QWidget {
  Q_OBJECT

 public:
  // A preset sets the target bitrate only.
  enum class QualityPreset { low, medium, high, ultra, custom };

  explicit StreamingSettingsView(AppStateModel& model, QWidget* parent = nullptr);

  // Exact match of a preset's bitrate, else custom.
  static QualityPreset detectPreset(std::uint32_t targetBitrateKbps);

  QualityPreset selectedPreset() const { return selectedPreset_; }

 protected:
  // The preset is derived anew from the stored bitrate each time the page appears.
  void showEvent(QShowEvent* event) override;

 private:
  void selectPreset(QualityPreset preset);
  void onPresetChosen(int id);
  void onSliderMoved(int thousands);
  void commitMaxBitrate();
  void refresh();

  AppStateModel& model_;
  QualityPreset selectedPreset_ = QualityPreset::medium;
  bool refreshing_ = false;

  QButtonGroup* presetGroup_;
  std::array<QPushButton*, kFrameRates.size()> fpsButtons_{};
  QLabel* targetCaption_;  // says whether the target is the upper limit
  QLabel* targetLabel_;
  QSlider* bitrateSlider_;
  KbpsField* maxBitrateField_;
  VideoQualityControls* qualityControls_;
};

}  // namespace orvalith
