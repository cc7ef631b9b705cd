/*
 * Builds the settings window's Video tab: an Encoding group with the adaptive bitrate switch,
 * target and max bitrate fields and a frame rate picker, and a Quality group holding the shared
 * image controls. Edits go straight into the settings: bitrates when a field's editing finishes,
 * the frame rate when the user picks one. refresh() redraws everything from the stored settings.
 * It runs at construction, after each bitrate commit and on every settingsChanged from the model,
 * so changes made elsewhere show up here as well.
 */
#include "ui/video_settings_tab.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/adaptive_bitrate_switch.h"
#include "ui/app_state_model.h"
#include "ui/frame_rates.h"
#include "ui/kbps_field.h"
#include "ui/video_quality_controls.h"

namespace orvalith {

namespace {

// A bitrate row: flexible space, then the field.
KbpsField* addBitrateRow(QFormLayout* form, QLabel* label, const QString& name) {
  // The stretch pushes the field to the right edge of the form's field column.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* field = new KbpsField(name);
  row->addWidget(field);
  form->addRow(label, row);
  return field;
}

}  // namespace

VideoSettingsTab::VideoSettingsTab(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  // The tab view is a fixed 450 by 350: keep the groups close.
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(6);

  auto* encoding = new QGroupBox("Encoding");
  auto* encodingForm = new QFormLayout(encoding);
  // A row with no label, so the switch spans the form's width.
  encodingForm->addRow(new AdaptiveBitrateSwitch(model_));
  targetBitrateLabel_ = new QLabel;
  targetBitrateLabel_->setObjectName("targetBitrateCaption");
  // The caption text is set in refresh(), because it depends on whether adaptive bitrate is on.
  targetBitrateField_ = addBitrateRow(encodingForm, targetBitrateLabel_, "targetBitrateField");
  maxBitrateField_ = addBitrateRow(encodingForm, new QLabel("Max Bitrate"), "maxBitrateField");
  // editingFinished fires on Return or when focus leaves the field, so a value is committed once,
  // not on each keystroke.
  connect(targetBitrateField_->edit(), &QLineEdit::editingFinished, this,
          [this] { commitBitrate(targetBitrateField_, true); });
  connect(maxBitrateField_->edit(), &QLineEdit::editingFinished, this,
          [this] { commitBitrate(maxBitrateField_, false); });
  fpsPicker_ = new QComboBox;
  fpsPicker_->setObjectName("fpsPicker");
  fpsPicker_->setFixedWidth(100);
  // Each item carries its rate as item data, which the handler below reads back and refresh()
  // searches for.
  for (std::uint32_t fps : kFrameRates) fpsPicker_->addItem(QString::number(fps), fps);
  connect(fpsPicker_, &QComboBox::activated, this, [this](int index) {
    // activated fires only on a user choice, not when refresh() calls setCurrentIndex, so this tab
    // needs no refresh guard. The index check drops a negative index.
    if (index >= 0) model_.state().settings().setTargetFps(fpsPicker_->itemData(index).toUInt());
  });
  auto* fpsRow = new QHBoxLayout;
  fpsRow->addStretch(1);
  fpsRow->addWidget(fpsPicker_);
  encodingForm->addRow("Target FPS", fpsRow);
  layout->addWidget(encoding);

  auto* quality = new QGroupBox("Quality");
  auto* qualityRows = new QVBoxLayout(quality);
  auto* sharpnessValue = new QLabel;
  sharpnessValue->setFixedWidth(30);
  sharpnessValue->setForegroundRole(QPalette::PlaceholderText);
  qualityControls_ =
      new VideoQualityControls(model_, qualityRows, new QLabel("Sharpness"), sharpnessValue, this);
  layout->addWidget(quality);
  layout->addStretch(1);

  // Connected before the first refresh(), so later changes from the adaptive switch or from other
  // windows redraw the tab.
  connect(&model_, &AppStateModel::settingsChanged, this, &VideoSettingsTab::refresh);
  refresh();
}

// Passes the field the matching setter and a hint text; `target` picks the target bitrate over the
// max bitrate.
void VideoSettingsTab::commitBitrate(KbpsField* field, bool target) {
  OrvalithSettings& settings = model_.state().settings();
  if (target) {
    field->commit([&settings](std::uint64_t kbps) { return settings.setTargetBitrate(kbps); },
                  targetBitrateHint());
  } else {
    field->commit([&settings](std::uint64_t kbps) { return settings.setMaxBitrate(kbps); },
                  maxBitrateHint(settings));
  }
  // Redraws the stored values, so the fields show what the settings hold, whatever commit did with
  // the entry.
  refresh();
}

// Reads only from the settings and writes nothing back.
void VideoSettingsTab::refresh() {
  const OrvalithSettings& settings = model_.state().settings();
  targetBitrateLabel_->setText(
      AdaptiveBitrateSwitch::targetLabel("Target Bitrate", settings.adaptiveBitrate()));
  targetBitrateField_->showValue(settings.targetBitrate());
  maxBitrateField_->showValue(settings.maxBitrate());
  // A rate the picker does not offer leaves it without a selection.
  fpsPicker_->setCurrentIndex(fpsPicker_->findData(settings.targetFps()));
  qualityControls_->refresh();
}

}  // namespace orvalith
