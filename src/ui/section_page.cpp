/*
 * Builds a scroll area whose content is a horizontally centred column: the holder takes stretch
 * weight 100 between two stretches of weight 1. addCard appends a group box to that column and
 * returns its inner layout. finish adds the trailing stretch that keeps cards packed at the top,
 * so it belongs after the last card.
 */
#include "ui/section_page.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/symbol_icon.h"

namespace orvalith {

namespace {

constexpr int kMaxWidth = 600;
constexpr int kSpacing = 20;
constexpr int kRowSpacing = 10;
constexpr int kIconSize = 18;

}  // namespace

SectionPage::SectionPage(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // With a resizable widget the content follows the viewport width, so only vertical scrolling
  // remains.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* content = new QWidget;
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
  auto* holder = new QWidget;
  // Both side margins are subtracted, 600 - 2 × 20 = 560, so the page including its margins is at
  // most 600 pixels wide.
  holder->setMaximumWidth(kMaxWidth - 2 * kSpacing);
  column_ = new QVBoxLayout(holder);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(kSpacing);
  centring->addStretch(1);
  centring->addWidget(holder, 100);
  centring->addStretch(1);
  setWidget(content);
}

QVBoxLayout* SectionPage::addCard(const QString& title, Symbol symbol) {
  // The titled card is the plain card with a head row and a sunken divider added first, so the
  // caller's rows come after them.
  QVBoxLayout* rows = addCard();
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  auto* icon = new QLabel;
  icon->setPixmap(symbolIcon(symbol).pixmap(kIconSize, kIconSize));
  auto* text = new QLabel(title);
  QFont headline = text->font();
  headline.setBold(true);
  headline.setPointSizeF(headline.pointSizeF() * 1.1);
  text->setFont(headline);
  head->addWidget(icon);
  head->addWidget(text);
  head->addStretch(1);
  rows->addLayout(head);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  rows->addWidget(divider);
  return rows;
}

QVBoxLayout* SectionPage::addCard() {
  auto* card = new QGroupBox;
  auto* rows = new QVBoxLayout(card);
  rows->setSpacing(kRowSpacing);
  rows->setContentsMargins(12, 12, 12, 12);
  column_->addWidget(card);
  return rows;
}

void SectionPage::finish() { column_->addStretch(1); }

QLabel* SectionPage::addValueRow(QVBoxLayout* column, const QString& label, const QString& value) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(label));
  row->addStretch(1);
  auto* valueLabel = new QLabel(value);
  // PlaceholderText gives the secondary colour, and the value can be selected with the mouse for
  // copying.
  valueLabel->setForegroundRole(QPalette::PlaceholderText);
  valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(valueLabel);
  column->addLayout(row);
  return valueLabel;
}

QLabel* SectionPage::makeNote(const QString& text) {
  auto* note = new QLabel(text);
  note->setWordWrap(true);
  note->setForegroundRole(QPalette::PlaceholderText);
  QFont caption = note->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  note->setFont(caption);
  note->setContentsMargins(0, 4, 0, 4);
  return note;
}

}  // namespace orvalith
