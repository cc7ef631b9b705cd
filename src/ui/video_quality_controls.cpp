/*
 * Builds the shared image-option controls into a caller's layout and keeps them in step with the
 * settings in both directions. Each control's change signal writes its value straight into the
 * settings. refresh() copies the stored values back into the controls and raises refreshing_ while
 * it does, so that the signals it triggers write nothing back.
 */
#include "ui/video_quality_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "ui/app_state_model.h"

namespace orvalith {

namespace {

// A plain check box named for lookup by object name, as tests and styles do.
QCheckBox* makeSwitch(const QString& text, const QString& name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

}  // namespace

// The caption and value labels are moved into the sharpness row by its layout, which reparents
// them. The parent widget owns this object.
VideoQualityControls::VideoQualityControls(AppStateModel& model, QVBoxLayout* layout,
                                           QLabel* sharpnessCaption, QLabel* sharpnessValue,
                                           QWidget* parent)
    : QObject(parent), model_(model), sharpnessLabel_(sharpnessValue) {
  sharpeningSwitch_ = makeSwitch("CAS Sharpening", "sharpeningSwitch");
  connect(sharpeningSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    // Skipped during refresh(), so showing a stored value never writes it straight back.
    if (!refreshing_) model_.state().settings().setSharpeningEnabled(on);
  });
  layout->addWidget(sharpeningSwitch_);

  sharpnessRow_ = new QWidget;
  sharpnessRow_->setObjectName("sharpnessRow");
  auto* sharpnessLayout = new QHBoxLayout(sharpnessRow_);
  sharpnessLayout->setContentsMargins(0, 0, 0, 0);
  sharpnessLayout->addWidget(sharpnessCaption);
  sharpnessSlider_ = new QSlider(Qt::Horizontal);
  sharpnessSlider_->setObjectName("sharpnessSlider");
  // The slider is an integer, so the 0.0 to 1.0 strength is kept in tenths: slider 7 stores 0.7.
  sharpnessSlider_->setRange(0, 10);  // tenths
  connect(sharpnessSlider_, &QSlider::valueChanged, this, [this](int tenths) {
    if (!refreshing_) model_.state().settings().setSharpness(static_cast<float>(tenths) / 10.0f);
  });
  sharpnessLayout->addWidget(sharpnessSlider_, 1);
  sharpnessLabel_->setObjectName("sharpnessLabel");
  sharpnessLayout->addWidget(sharpnessLabel_);
  layout->addWidget(sharpnessRow_);

  vsyncSwitch_ = makeSwitch("VSync Frame Pacing", "vsyncSwitch");
  connect(vsyncSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.state().settings().setVsyncEnabled(on);
  });
  layout->addWidget(vsyncSwitch_);
  fullRangeSwitch_ = makeSwitch("Full Range Color (0-255)", "fullRangeSwitch");
  connect(fullRangeSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) model_.state().settings().setFullRangeColor(on);
  });
  layout->addWidget(fullRangeSwitch_);
}

void VideoQualityControls::refresh() {
  refreshing_ = true;
  const OrvalithSettings& settings = model_.state().settings();
  sharpeningSwitch_->setChecked(settings.sharpeningEnabled());
  // The row's visibility is set only here, from the stored flag.
  sharpnessRow_->setVisible(settings.sharpeningEnabled());
  // Rounds to the nearest tenth, so a stored 0.3 puts the slider at 3. QSlider clamps a value
  // outside 0 to 10 to the range, while the label beside it still prints the stored number.
  sharpnessSlider_->setValue(static_cast<int>(std::lround(settings.sharpness() * 10.0f)));
  sharpnessLabel_->setText(QString::asprintf("%.1f", static_cast<double>(settings.sharpness())));
  vsyncSwitch_->setChecked(settings.vsyncEnabled());
  fullRangeSwitch_->setChecked(settings.fullRangeColor());
  refreshing_ = false;
}

}  // namespace orvalith
