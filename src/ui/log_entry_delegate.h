#pragma once

#include <QStyledItemDelegate>

namespace orvalith {

// Draws one log line: the time (80 pixels, faint), the level (42 pixels, medium weight, in the
// level's colour), then the message, all in the monospaced font at 11 points.
class LogEntryDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit LogEntryDelegate(QObject* parent = nullptr);

  static QFont rowFont();

  // QStyledItemDelegate
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace orvalith
