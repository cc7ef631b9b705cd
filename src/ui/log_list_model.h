#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <vector>

#include "support/log_entry.h"

namespace orvalith {

// The log entries that pass the level and text filters, oldest first: the only copy the logs
// view keeps. `sync` brings it up to date with the store's list, as row removals and insertions
// when the store only trimmed and appended (so the view keeps its scroll position), else as a
// reset.
class LogListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    TimeRole = Qt::UserRole + 1,  // "HH:mm:ss.SSS", local time
    LevelRole,                    // LogLevel as int
    LevelTextRole,                // "TRACE", ..., "WARN", "ERROR", "CRIT"
    LevelColorRole,               // QColor of the level text
  };

  explicit LogListModel(QObject* parent = nullptr);

  // Entries shown: level at least `minimum` and, when `search` is not empty, a message that
  // contains it, ignoring case.
  void setFilter(LogLevel minimum, const QString& search);
  LogLevel minimumLevel() const { return minimum_; }
  const QString& search() const { return search_; }

  void sync(const std::vector<LogEntry>& storeEntries);

  const LogEntry& entry(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
  static QColor levelColor(LogLevel level);

  // QAbstractListModel
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  bool accepts(const LogEntry& entry) const;

  std::vector<LogEntry> entries_;
  LogLevel minimum_ = LogLevel::debug;
  QString search_;
};

}  // namespace orvalith
