/*
 * Builds the streaming section as a SectionPage of five cards: a segmented preset picker,
 * frame-rate buttons, a bitrate slider with a max-bitrate field, fixed codec facts and the
 * video-quality controls. User actions write straight into the settings. The controls are redrawn
 * only by refresh, which runs on every settingsChanged signal and reads everything back. The
 * chosen preset is tracked separately, because a bitrate may match no preset, and is recomputed
 * from the target bitrate on each show.
 */
#include "ui/streaming_settings_view.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <iterator>

#include "ui/adaptive_bitrate_switch.h"
#include "ui/app_state_model.h"
#include "ui/kbps_field.h"
#include "ui/section_page.h"
#include "ui/video_quality_controls.h"

namespace orvalith {

namespace {

using QualityPreset = StreamingSettingsView::QualityPreset;

struct PresetInfo {
  QualityPreset preset;
  const char* label;
  std::uint32_t bitrateKbps;  // 0: the preset changes nothing
};

// Array order is the segment order from left to right, and the first and last entries get the
// rounded ends. A bitrate match selects a preset, so the non-zero rates must stay distinct.
constexpr PresetInfo kPresets[] = {
    {QualityPreset::low, "Low", 10000},   {QualityPreset::medium, "Medium", 20000},
    {QualityPreset::high, "High", 50000}, {QualityPreset::ultra, "Ultra", 100000},
    {QualityPreset::custom, "Custom", 0},
};

// Bordered buttons; the chosen rate carries the accent tint.
constexpr const char* kRateStyle =
    "QPushButton { padding: 8px; border: 1px solid palette(mid); border-radius: 6px; "
    "background: palette(button); }"
    "QPushButton:pressed { background: palette(midlight); }";
constexpr const char* kSelectedRateStyle =
    "QPushButton { padding: 8px; border: 1px solid palette(highlight); border-radius: 6px; "
    "background: palette(highlight); color: palette(highlighted-text); font-weight: 600; }";

// The slider counts in steps of 1000 kbps, so every position is a whole step.
constexpr int kBitrateStep = 1000;
// Slider range is 5000 / 1000 = 5 to 150000 / 1000 = 150 steps. The "5 Mbps" and "150 Mbps" labels
// under the slider are written separately and must agree with these values.
constexpr int kMinBitrate = 5000;
constexpr int kMaxBitrate = 150000;

// One segment of the preset picker: joined borders, rounded ends, the selection in the accent.
QString segmentStyle(bool first, bool last) {
  // %1 drops the left border on every segment but the first, so adjoining borders are not doubled.
  // %2 and %3 round only the outer corners.
  return QStringLiteral(
             "QPushButton { padding: 5px 0; border: 1px solid palette(mid); %1 %2 %3"
             " background: palette(button); }"
             "QPushButton:checked { background: palette(highlight);"
             " color: palette(highlighted-text); font-weight: 600; }")
      .arg(first ? "" : "border-left: none;",
           first ? "border-top-left-radius: 6px; border-bottom-left-radius: 6px;" : "",
           last ? "border-top-right-radius: 6px; border-bottom-right-radius: 6px;" : "");
}

QFont scaledFont(const QFont& base, double points) {
  QFont font = base;
  font.setPointSizeF(points);
  return font;
}

QLabel* tertiaryLabel(const QString& text, double points) {
  auto* label = new QLabel(text);
  label->setFont(scaledFont(label->font(), points));
  QPalette palette = label->palette();
  QColor faint = palette.color(QPalette::PlaceholderText);
  // The placeholder colour at 70 % alpha, set as WindowText, gives a fainter tier than the
  // secondary labels.
  faint.setAlphaF(0.7);
  palette.setColor(QPalette::WindowText, faint);
  label->setPalette(palette);
  return label;
}

QLabel* secondaryMono(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

StreamingSettingsView::StreamingSettingsView(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* page = new SectionPage;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page);

  // Quality preset: a segmented picker with the bitrate under each segment.
  QVBoxLayout* presetCard = page->addCard("Quality Preset", Symbol::preset);
  auto* segments = new QGridLayout;
  segments->setHorizontalSpacing(0);
  segments->setVerticalSpacing(4);
  presetGroup_ = new QButtonGroup(this);
  presetGroup_->setExclusive(true);
  std::size_t column = 0;
  for (const PresetInfo& info : kPresets) {
    auto* segment = new QPushButton(info.label);
    segment->setObjectName(QStringLiteral("preset%1").arg(info.label));
    segment->setCheckable(true);
    segment->setAccessibleName(QStringLiteral("Preset %1").arg(info.label));
    segment->setStyleSheet(segmentStyle(column == 0, column == std::size(kPresets) - 1));
    // The button id is the preset's enum value; onPresetChosen and selectPreset map between
    // buttons and presets through it.
    presetGroup_->addButton(segment, static_cast<int>(info.preset));
    segments->addWidget(segment, 0, static_cast<int>(column));
    const QString caption =
        info.bitrateKbps == 0 ? QString() : QStringLiteral("%1 Mbps").arg(info.bitrateKbps / 1000);
    auto* captionLabel = tertiaryLabel(caption, 9);
    captionLabel->setAlignment(Qt::AlignCenter);
    segments->addWidget(captionLabel, 1, static_cast<int>(column));
    segments->setColumnStretch(static_cast<int>(column), 1);
    ++column;
  }
  presetCard->addLayout(segments);
  connect(presetGroup_, &QButtonGroup::idClicked, this, &StreamingSettingsView::onPresetChosen);

  // Frame rate buttons.
  QVBoxLayout* fpsCard = page->addCard("Target Frame Rate", Symbol::performance);
  auto* fpsRow = new QHBoxLayout;
  fpsRow->setSpacing(12);
  // fpsButtons_ and kFrameRates are indexed together. A click writes the rate to the settings, and
  // refresh then restyles the buttons.
  for (std::size_t i = 0; i < fpsButtons_.size(); ++i) {
    const std::uint32_t fps = kFrameRates[i];
    auto* button = new QPushButton(QStringLiteral("%1 Hz").arg(fps));
    button->setObjectName(QStringLiteral("fps%1").arg(fps));
    connect(button, &QPushButton::clicked, this,
            [this, fps] { model_.state().settings().setTargetFps(fps); });
    fpsButtons_[i] = button;
    fpsRow->addWidget(button, 1);
  }
  fpsCard->addLayout(fpsRow);

  // Bitrate.
  QVBoxLayout* bitrateCard = page->addCard("Video Bitrate", Symbol::bitrate);
  bitrateCard->addWidget(new AdaptiveBitrateSwitch(model_));
  auto* sliderGroup = new QVBoxLayout;
  sliderGroup->setSpacing(6);
  auto* targetRow = new QHBoxLayout;
  targetCaption_ = new QLabel;
  targetCaption_->setObjectName("targetBitrateCaption");
  targetRow->addWidget(targetCaption_);
  targetRow->addStretch(1);
  targetLabel_ = secondaryMono({});
  targetLabel_->setObjectName("targetBitrateLabel");
  targetRow->addWidget(targetLabel_);
  sliderGroup->addLayout(targetRow);
  bitrateSlider_ = new QSlider(Qt::Horizontal);
  bitrateSlider_->setObjectName("bitrateSlider");
  // The slider holds thousands of kbps, from 5 to 150. A single step of 1 is 1 Mbps and a page
  // step of 10 is 10 Mbps.
  bitrateSlider_->setRange(kMinBitrate / kBitrateStep, kMaxBitrate / kBitrateStep);
  bitrateSlider_->setSingleStep(1);
  bitrateSlider_->setPageStep(10);
  connect(bitrateSlider_, &QSlider::valueChanged, this, &StreamingSettingsView::onSliderMoved);
  sliderGroup->addWidget(bitrateSlider_);
  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(tertiaryLabel("5 Mbps", 10));
  rangeRow->addStretch(1);
  rangeRow->addWidget(tertiaryLabel("150 Mbps", 10));
  sliderGroup->addLayout(rangeRow);
  bitrateCard->addLayout(sliderGroup);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  bitrateCard->addWidget(divider);
  auto* maxRow = new QHBoxLayout;
  maxRow->addWidget(new QLabel("Max Bitrate"));
  maxRow->addStretch(1);
  maxBitrateField_ = new KbpsField("maxBitrateField");
  maxRow->addWidget(maxBitrateField_);
  // The max bitrate is committed when editing finishes, not on each keystroke.
  connect(maxBitrateField_->edit(), &QLineEdit::editingFinished, this,
          &StreamingSettingsView::commitMaxBitrate);
  bitrateCard->addLayout(maxRow);

  // Codec facts.
  QVBoxLayout* codecCard = page->addCard("Video Codec", Symbol::encoder);
  SectionPage::addValueRow(codecCard, "Codec", "H.264 / AVC");
  SectionPage::addValueRow(codecCard, "Profile", "Main / CABAC");
  SectionPage::addValueRow(codecCard, "Encoder",
                           QString::fromStdString(model_.state().encoderType()))
      ->setObjectName("encoderValue");

  // Image options.
  QVBoxLayout* qualityCard = page->addCard("Video Quality", Symbol::quality);
  auto* sharpnessCaption = new QLabel("Sharpness");
  sharpnessCaption->setFont(scaledFont(sharpnessCaption->font(), 9));
  QLabel* sharpnessValue = secondaryMono({});
  sharpnessValue->setFixedWidth(28);
  // The quality controls receive the card layout, the sharpness caption and value labels, and this
  // view as parent; refresh refreshes them too.
  qualityControls_ =
      new VideoQualityControls(model_, qualityCard, sharpnessCaption, sharpnessValue, this);
  page->finish();

  connect(&model_, &AppStateModel::settingsChanged, this, &StreamingSettingsView::refresh);
  // refresh fills every control from the settings first. selectPreset then checks the segment for
  // selectedPreset_'s current value, since showEvent has not run yet.
  refresh();
  selectPreset(selectedPreset_);
}

StreamingSettingsView::QualityPreset StreamingSettingsView::detectPreset(std::uint32_t kbps) {
  for (const PresetInfo& info : kPresets) {
    // A match never returns custom, because its rate 0 is skipped. For example, 20000 gives medium
    // and 25000 falls through to custom.
    if (info.bitrateKbps != 0 && info.bitrateKbps == kbps) return info.preset;
  }
  return QualityPreset::custom;
}

void StreamingSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The settings may have changed while the view was hidden, so the preset is recomputed from the
  // stored target on every show.
  selectPreset(detectPreset(model_.state().settings().targetBitrate()));
}

void StreamingSettingsView::selectPreset(QualityPreset preset) {
  selectedPreset_ = preset;
  // Checking a button in an exclusive group unchecks the others. setChecked does not emit
  // idClicked, so this does not loop back into onPresetChosen.
  presetGroup_->button(static_cast<int>(preset))->setChecked(true);
}

void StreamingSettingsView::onPresetChosen(int id) {
  const auto preset = static_cast<QualityPreset>(id);
  selectedPreset_ = preset;
  for (const PresetInfo& info : kPresets) {
    // Custom (rate 0) only records the choice and leaves the bitrate unchanged.
    if (info.preset == preset && info.bitrateKbps != 0) {
      model_.state().settings().setTargetBitrate(info.bitrateKbps);
    }
  }
}

void StreamingSettingsView::onSliderMoved(int thousands) {
  // While refresh is moving the slider to the stored value, this handler must not write that value
  // back.
  if (refreshing_) return;
  // For example, position 37 gives 37000 kbps, which matches no preset and selects Custom, while
  // position 50 gives High.
  const auto kbps = static_cast<std::uint32_t>(thousands * kBitrateStep);
  model_.state().settings().setTargetBitrate(kbps);
  selectPreset(detectPreset(kbps));
}

void StreamingSettingsView::commitMaxBitrate() {
  OrvalithSettings& settings = model_.state().settings();
  // commit receives the setter and the hint maxBitrateHint builds from the current settings. The
  // following refresh redisplays the stored value.
  maxBitrateField_->commit([&settings](std::uint64_t kbps) { return settings.setMaxBitrate(kbps); },
                           maxBitrateHint(settings));
  refresh();
}

void StreamingSettingsView::refresh() {
  refreshing_ = true;
  const OrvalithSettings& settings = model_.state().settings();
  const std::uint32_t target = settings.targetBitrate();
  targetCaption_->setText(AdaptiveBitrateSwitch::targetLabel("Target", settings.adaptiveBitrate()));
  targetLabel_->setText(QStringLiteral("%1 Mbps").arg(target / 1000));
  // The slider is not moved while the user is dragging it, so a settings change caused by the drag
  // does not fight the handle.
  if (!bitrateSlider_->isSliderDown()) {
    // Rounds to the nearest step, so 20500 kbps gives (20500 + 500) / 1000 = 21. Out-of-range
    // values are clamped to 5 to 150 by the slider, and refreshing_ keeps the clamped value from
    // being written back.
    bitrateSlider_->setValue(static_cast<int>((target + kBitrateStep / 2) / kBitrateStep));
  }
  maxBitrateField_->showValue(settings.maxBitrate());
  for (std::size_t i = 0; i < fpsButtons_.size(); ++i) {
    const bool selected = settings.targetFps() == kFrameRates[i];
    QPushButton* button = fpsButtons_[i];
    button->setProperty("selected", selected);
    // The chosen rate carries the accent tint, the others the plain button colour.
    button->setStyleSheet(selected ? kSelectedRateStyle : kRateStyle);
  }
  qualityControls_->refresh();
  refreshing_ = false;
}

}  // namespace orvalith
