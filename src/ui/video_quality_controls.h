#pragma once

#include <QObject>
#include <cstdint>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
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

// A kilobits-per-second field: 80 pixels, right-aligned, followed by its unit, added to `row`.
QLineEdit* addKbpsField(QHBoxLayout* row, const QString& name);

// The field's number, or nothing when its text is not one (the last valid value then stays).
// Either way the field counts as unedited again.
std::optional<std::uint32_t> takeKbps(QLineEdit* field);

// Shows `kbps`, unless the user is typing into the field: the typed text stays until committed.
void showKbps(QLineEdit* field, std::uint32_t kbps);

}  // namespace orvalith
