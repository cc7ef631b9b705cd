/*
 * Paints log rows in three columns (time, level, message), each read from a LogListModel role.
 * sizeHint reports a row height of one line of the row font plus the vertical insets. paint and
 * sizeHint take their column widths from the same helpers, so they agree.
 */
#include "ui/log_entry_delegate.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

#include "ui/log_list_model.h"

namespace orvalith {

namespace {

constexpr int kInsetX = 8;
constexpr int kInsetY = 1;
constexpr int kGap = 6;
constexpr int kTimeWidth = 80;
constexpr int kLevelWidth = 42;

// The columns are 80 and 42 pixels, or wider when this desktop's monospaced font needs it.
int timeWidth(const QFontMetrics& metrics) {
  // The 2 extra pixels keep the widest text clear of the column edge. For example, an advance of
  // 84 gives 86, which wins over 80.
  return std::max(kTimeWidth, metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 2);
}
int levelWidth(const QFontMetrics& metrics) {
  return std::max(kLevelWidth, metrics.horizontalAdvance(QStringLiteral("NOTICE")) + 2);
}

}  // namespace

LogEntryDelegate::LogEntryDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The size is set in pixels, and paint and sizeHint both call this, so they measure the same font.
QFont LogEntryDelegate::rowFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  return font;
}

void LogEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  painter->save();
  const QPalette& palette = option.palette;
  if (option.state & QStyle::State_Selected) {
    QColor selection = palette.color(QPalette::Highlight);
    // The highlight is filled at a quarter of its opacity behind the text, and the text keeps its
    // normal colours.
    selection.setAlphaF(0.25);
    painter->fillRect(option.rect, selection);
  }
  const QRect area = option.rect.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
  QFont font = rowFont();
  const QFontMetrics metrics(font);
  painter->setFont(font);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

  QRect timeRect(area.left(), area.top(), timeWidth(metrics), area.height());
  QColor faint = palette.color(QPalette::PlaceholderText);
  faint.setAlphaF(0.7);
  painter->setPen(faint);
  painter->drawText(timeRect, flags, index.data(LogListModel::TimeRole).toString());

  // Each column starts one pixel past the previous rectangle's right() plus the 6-pixel gap,
  // because right() is the last pixel inside a QRect.
  QRect levelRect(timeRect.right() + 1 + kGap, area.top(), levelWidth(metrics), area.height());
  QFont medium = font;
  medium.setWeight(QFont::Medium);
  painter->setFont(medium);
  painter->setPen(index.data(LogListModel::LevelColorRole).value<QColor>());
  painter->drawText(levelRect, flags, index.data(LogListModel::LevelTextRole).toString());

  QRect messageRect(levelRect.right() + 1 + kGap, area.top(),
                    area.right() - levelRect.right() - kGap, area.height());
  painter->setFont(font);
  painter->setPen(palette.color(QPalette::Text));
  QString message = index.data(Qt::DisplayRole).toString();
  // Newlines become spaces so a multi-line message stays on its single row, cut with an ellipsis
  // at the column's width.
  message.replace(QLatin1Char('\n'), QLatin1Char(' '));
  painter->drawText(messageRect, flags,
                    metrics.elidedText(message, Qt::ElideRight, messageRect.width()));
  painter->restore();
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  const QFontMetrics metrics(rowFont());
  // The width covers only the time and level columns; the message takes whatever the view leaves.
  // Every row has the same height.
  return {timeWidth(metrics) + levelWidth(metrics), metrics.height() + 2 * kInsetY};
}

}  // namespace orvalith
