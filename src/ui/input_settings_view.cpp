/*
 * Builds the Input section as a SectionPage of three cards: a status card whose dot, text and
 * detail grid follow the model's streaming flag, and two cards of fixed notes. The constructor
 * lays out every card and calls page->finish() once they are all added. It then subscribes to the
 * model's changed signal and runs refresh once, so the first paint already matches the current
 * state.
 */
#include "ui/input_settings_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/app_state_model.h"
#include "ui/section_page.h"
#include "ui/status_dot.h"

namespace orvalith {

namespace {

// Scales the given font's point size by 0.9, so a 10-point label font becomes 9 points; the rest
// of the font is unchanged.
QFont captionFont(const QFont& base) {
  QFont caption = base;
  caption.setPointSizeF(base.pointSizeF() * 0.9);
  return caption;
}

}  // namespace

InputSettingsView::InputSettingsView(AppStateModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* page = new SectionPage;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page);

  QVBoxLayout* status = page->addCard("Input Status", Symbol::input);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(10);
  statusDot_ = new StatusDot;
  statusDot_->setObjectName("inputStatusDot");
  statusText_ = new QLabel;
  statusText_->setObjectName("inputStatusText");
  statusRow->addWidget(statusDot_);
  statusRow->addWidget(statusText_);
  statusRow->addStretch(1);
  status->addLayout(statusRow);

  details_ = new QWidget;
  details_->setObjectName("inputDetails");
  auto* grid = new QGridLayout(details_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(4);
  // Column 0 keeps labels at least 60 pixels wide. Column 2 stays empty but takes all spare width,
  // which keeps each value next to its label.
  grid->setColumnMinimumWidth(0, 60);
  grid->setColumnStretch(2, 1);
  // The port number is read once, here; the row does not change afterwards.
  const std::pair<QString, QString> rows[] = {
      {"Protocol", "TCP"},
      {"Port", QString::number(AppState::servedPorts().input)},
      {"Features", "Mouse, Keyboard, Scroll"},
  };
  int line = 0;
  for (const auto& [label, value] : rows) {
    auto* labelText = new QLabel(label);
    labelText->setFont(captionFont(labelText->font()));
    labelText->setForegroundRole(QPalette::PlaceholderText);
    auto* valueText = new QLabel(value);
    valueText->setFont(captionFont(valueText->font()));
    grid->addWidget(labelText, line, 0);
    grid->addWidget(valueText, line, 1);
    ++line;
  }
  status->addWidget(details_);

  QVBoxLayout* controllers = page->addCard("Controllers", Symbol::controllers);
  controllers->addWidget(SectionPage::makeNote(
      "Quest controller input is mapped to mouse and keyboard events on the host desktop. Point "
      "at a streamed window and pinch to click."));
  QVBoxLayout* tracking = page->addCard("Tracking", Symbol::tracking);
  tracking->addWidget(SectionPage::makeNote(
      "Forward tracking data from the headset is not yet available on Linux."));
  page->finish();

  // Only changes to isStreaming matter here; changes to other fields leave this card as it is.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::isStreaming) refresh();
  });
  refresh();
}

void InputSettingsView::refresh() {
  const bool streaming = model_.state().isStreaming();
  statusDot_->setOn(streaming);
  statusText_->setText(streaming ? "Listening for input events" : "Idle");
  statusText_->setForegroundRole(streaming ? QPalette::WindowText : QPalette::PlaceholderText);
  // While idle the detail grid is hidden, so the card shrinks to the status line.
  details_->setVisible(streaming);
}

}  // namespace orvalith
