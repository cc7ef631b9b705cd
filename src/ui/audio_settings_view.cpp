/*
 * Builds the Audio page from SectionPage cards: a status card with a dot and a text, fixed codec
 * facts and a microphone note. Only isStreaming changes refresh it, and refresh sets the dot, the
 * text and the text's colour from AppState.
 */
#include "ui/audio_settings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/section_page.h"
#include "ui/status_dot.h"

namespace orvalith {

AudioSettingsView::AudioSettingsView(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* page = new SectionPage;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page);

  QVBoxLayout* status = page->addCard("Audio Status", Symbol::audio);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(10);
  statusDot_ = new StatusDot;
  statusDot_->setObjectName("audioStatusDot");
  statusText_ = new QLabel;
  statusText_->setObjectName("audioStatusText");
  statusRow->addWidget(statusDot_);
  statusRow->addWidget(statusText_);
  statusRow->addStretch(1);
  status->addLayout(statusRow);

  QVBoxLayout* codec = page->addCard("Audio Codec", Symbol::audioCodec);
  // These values are fixed text, not read from the running audio pipeline.
  SectionPage::addValueRow(codec, "Codec", "Opus");
  SectionPage::addValueRow(codec, "Sample Rate", "48,000 Hz");
  SectionPage::addValueRow(codec, "Channels", "Stereo");
  SectionPage::addValueRow(codec, "Transport", "TCP (reliable)");

  QVBoxLayout* microphone = page->addCard("Microphone", Symbol::microphone);
  microphone->addWidget(
      SectionPage::makeNote("Microphone passthrough is not yet available on Linux."));
  // Called once, after the last card.
  page->finish();

  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    // Every other field is ignored; the page shows nothing else that changes.
    if (field == AppStateField::isStreaming) refresh();
  });
  refresh();
}

void AudioSettingsView::refresh() {
  const bool streaming = model_.state().isStreaming();
  statusDot_->setOn(streaming);
  statusText_->setText(streaming ? "Capturing system audio" : "Idle");
  // "Idle" takes the placeholder colour, so the resting state looks secondary.
  statusText_->setForegroundRole(streaming ? QPalette::WindowText : QPalette::PlaceholderText);
}

}  // namespace orvalith
