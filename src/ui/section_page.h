#pragma once

#include <QScrollArea>

#include "ui/symbol_icon.h"

class QLabel;
class QVBoxLayout;

namespace orvalith {

// A vertically scrolling page of cards: a centred column at most 600 pixels wide, 20 pixels
// between cards and around them. The sections of the main window are built on it.
class SectionPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit SectionPage(QWidget* parent = nullptr);

  // A new card at the bottom, headed by `symbol` and `title` or without a head. Returns the card's
  // column, 10 pixels between rows, for the caller's rows.
  QVBoxLayout* addCard(const QString& title, Symbol symbol);
  QVBoxLayout* addCard();
  // Adds stretch below the last card.
  void finish();

  // A row with `label` on the left and the returned value label on the right, secondary colour.
  static QLabel* addValueRow(QVBoxLayout* column, const QString& label, const QString& value);
  // A caption-size note in the secondary colour that wraps.
  static QLabel* makeNote(const QString& text);

 private:
  QVBoxLayout* column_;
};

}  // namespace orvalith
