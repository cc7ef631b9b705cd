#include "ui/video_settings_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "ui/app_state_model.h"

namespace orvalith {

namespace {

constexpr std::uint32_t kFrameRates[] = {60, 72, 90, 120};

// A bitrate row: flexible space, the 80-pixel field, then the unit.
QLineEdit* addBitrateRow(QFormLayout* form, const QString& label, const QString& name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setPlaceholderText("kbps");
  field->setFixedWidth(80);
  field->setAlignment(Qt::AlignRight);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(field);
  auto* unit = new QLabel("kbps");
  unit->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(unit);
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
  targetBitrateField_ = addBitrateRow(encodingForm, "Target Bitrate", "targetBitrateField");
  maxBitrateField_ = addBitrateRow(encodingForm, "Max Bitrate", "maxBitrateField");
  connect(targetBitrateField_, &QLineEdit::editingFinished, this,
          [this] { commitBitrate(targetBitrateField_, true); });
  connect(maxBitrateField_, &QLineEdit::editingFinished, this,
          [this] { commitBitrate(maxBitrateField_, false); });
  fpsPicker_ = new QComboBox;
  fpsPicker_->setObjectName("fpsPicker");
  fpsPicker_->setFixedWidth(100);
  for (std::uint32_t fps : kFrameRates) fpsPicker_->addItem(QString::number(fps), fps);
  connect(fpsPicker_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) model_.state().settings().setTargetFps(fpsPicker_->itemData(index).toUInt());
  });
  auto* fpsRow = new QHBoxLayout;
  fpsRow->addStretch(1);
  fpsRow->addWidget(fpsPicker_);
  encodingForm->addRow("Target FPS", fpsRow);
  layout->addWidget(encoding);

  auto* quality = new QGroupBox("Quality");
  auto* qualityRows = new QVBoxLayout(quality);
  sharpeningSwitch_ = new QCheckBox("CAS Sharpening");
  sharpeningSwitch_->setObjectName("sharpeningSwitch");
  connect(sharpeningSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.state().settings().setSharpeningEnabled(on);
  });
  qualityRows->addWidget(sharpeningSwitch_);
  sharpnessRow_ = new QWidget;
  sharpnessRow_->setObjectName("sharpnessRow");
  auto* sharpnessLayout = new QHBoxLayout(sharpnessRow_);
  sharpnessLayout->setContentsMargins(0, 0, 0, 0);
  sharpnessLayout->addWidget(new QLabel("Sharpness"));
  sharpnessSlider_ = new QSlider(Qt::Horizontal);
  sharpnessSlider_->setObjectName("sharpnessSlider");
  sharpnessSlider_->setRange(0, 10);  // tenths
  connect(sharpnessSlider_, &QSlider::valueChanged, this, [this](int tenths) {
    if (!refreshing_) model_.state().settings().setSharpness(static_cast<float>(tenths) / 10.0f);
  });
  sharpnessLayout->addWidget(sharpnessSlider_, 1);
  sharpnessLabel_ = new QLabel;
  sharpnessLabel_->setObjectName("sharpnessLabel");
  sharpnessLabel_->setFixedWidth(30);
  sharpnessLabel_->setForegroundRole(QPalette::PlaceholderText);
  sharpnessLayout->addWidget(sharpnessLabel_);
  qualityRows->addWidget(sharpnessRow_);
  vsyncSwitch_ = new QCheckBox("VSync Frame Pacing");
  vsyncSwitch_->setObjectName("vsyncSwitch");
  connect(vsyncSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.state().settings().setVsyncEnabled(on);
  });
  qualityRows->addWidget(vsyncSwitch_);
  fullRangeSwitch_ = new QCheckBox("Full Range Color (0-255)");
  fullRangeSwitch_->setObjectName("fullRangeSwitch");
  connect(fullRangeSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.state().settings().setFullRangeColor(on);
  });
  qualityRows->addWidget(fullRangeSwitch_);
  layout->addWidget(quality);
  layout->addStretch(1);

  connect(&model_, &AppStateModel::settingsChanged, this, &VideoSettingsTab::refresh);
  refresh();
}

void VideoSettingsTab::commitBitrate(QLineEdit* field, bool target) {
  bool ok = false;
  const uint value = QLocale().toUInt(field->text().trimmed(), &ok);
  // Text that is not a number leaves the last valid value.
  if (ok) {
    OrvalithSettings& settings = model_.state().settings();
    target ? settings.setTargetBitrate(value) : settings.setMaxBitrate(value);
  }
  field->setModified(false);
  refresh();
}

void VideoSettingsTab::refresh() {
  refreshing_ = true;
  const OrvalithSettings& settings = model_.state().settings();
  // A field the user is typing into keeps the typed text until it is committed.
  const auto show = [](QLineEdit* field, std::uint32_t value) {
    if (field->hasFocus() && field->isModified()) return;
    field->setText(QLocale().toString(value));
  };
  show(targetBitrateField_, settings.targetBitrate());
  show(maxBitrateField_, settings.maxBitrate());
  // A rate the picker does not offer leaves it without a selection.
  fpsPicker_->setCurrentIndex(fpsPicker_->findData(settings.targetFps()));
  sharpeningSwitch_->setChecked(settings.sharpeningEnabled());
  sharpnessRow_->setVisible(settings.sharpeningEnabled());
  sharpnessSlider_->setValue(static_cast<int>(std::lround(settings.sharpness() * 10.0f)));
  sharpnessLabel_->setText(QString::asprintf("%.1f", static_cast<double>(settings.sharpness())));
  vsyncSwitch_->setChecked(settings.vsyncEnabled());
  fullRangeSwitch_->setChecked(settings.fullRangeColor());
  refreshing_ = false;
}

}  // namespace orvalith
