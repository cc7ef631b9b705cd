/*
 * Holds the filtered copy of the log store's entries for the logs view. setFilter only records the
 * level and search text, and nothing changes until the next sync. sync re-filters the whole store
 * list and compares it with the rows already held, by entry id, to emit the fewest row signals it
 * can.
 */
#include "ui/log_list_model.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

#include "support/log_store.h"

namespace orvalith {

LogListModel::LogListModel(QObject* parent) : QAbstractListModel(parent) {}

void LogListModel::setFilter(LogLevel minimum, const QString& search) {
  minimum_ = minimum;
  search_ = search;
}

// Levels compare in enum order, so a minimum of trace passes every level.
bool LogListModel::accepts(const LogEntry& entry) const {
  if (entry.level < minimum_) return false;
  if (search_.isEmpty()) return true;
  return QString::fromStdString(entry.message).contains(search_, Qt::CaseInsensitive);
}

void LogListModel::sync(const std::vector<LogEntry>& storeEntries) {
  std::vector<LogEntry> wanted;
  wanted.reserve(storeEntries.size());
  for (const LogEntry& entry : storeEntries) {
    if (accepts(entry)) wanted.push_back(entry);
  }

  // The usual change: the oldest entries trimmed, new ones appended. Anything else resets.
  std::size_t dropped = 0;
  // Example: the held ids are 1..5 and the filtered store gives 3..7. find_if finds 3 at index 2,
  // so dropped is 2 and kept is 3. Ids 3, 4, 5 match the start of wanted, so rows 0–1 are removed
  // and rows 3–4 inserted. When wanted.front() is not held, dropped is the full size and kept is
  // 0.
  if (!wanted.empty()) {
    const auto first = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const LogEntry& e) { return e.id == wanted.front().id; });
    dropped = static_cast<std::size_t>(first - entries_.begin());
  } else {
    dropped = entries_.size();
  }
  const std::size_t kept = entries_.size() - dropped;
  // The kept <= wanted.size() test keeps std::equal from reading past wanted. A narrower filter
  // leaves kept larger than wanted or the ids out of step, and that case falls through to a reset.
  const bool incremental =
      kept <= wanted.size() &&
      std::equal(entries_.begin() + static_cast<std::ptrdiff_t>(dropped), entries_.end(),
                 wanted.begin(), [](const LogEntry& a, const LogEntry& b) { return a.id == b.id; });
  if (!incremental) {
    beginResetModel();
    entries_ = std::move(wanted);
    endResetModel();
    return;
  }
  // Removals come before insertions, so the inserted rows are counted from the already-trimmed
  // list.
  if (dropped > 0) {
    beginRemoveRows({}, 0, static_cast<int>(dropped) - 1);
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dropped));
    endRemoveRows();
  }
  if (wanted.size() > kept) {
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(wanted.size()) - 1);
    entries_.insert(entries_.end(),
                    std::make_move_iterator(wanted.begin() + static_cast<std::ptrdiff_t>(kept)),
                    std::make_move_iterator(wanted.end()));
    endInsertRows();
  }
}

QColor LogListModel::levelColor(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return QColor(142, 142, 147);  // gray
    case LogLevel::debug:
      // Debug follows the application palette, so its colour is read on each call rather than
      // fixed.
      return QGuiApplication::palette().color(QPalette::PlaceholderText);  // secondary
    case LogLevel::info:
      return QColor(0, 122, 255);  // blue
    case LogLevel::notice:
      return QColor(50, 173, 230);  // cyan
    case LogLevel::warning:
      return QColor(255, 149, 0);  // orange
    case LogLevel::error:
    case LogLevel::critical:
      return QColor(255, 59, 48);  // red
  }
  // Reached only for a value outside the listed enumerators; it returns an invalid QColor.
  return {};
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  // A row past the end gives an empty QVariant rather than reaching entries_.at, which would
  // throw.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const LogEntry& e = entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // The tooltip carries the whole message, which the delegate may have elided in the row.
      return QString::fromStdString(e.message);
    case TimeRole:
      return QString::fromStdString(formatLogTime(e.timestamp));
    case LevelRole:
      return static_cast<int>(e.level);
    case LevelTextRole:
      // The tag is passed with its data and its size, so the conversion does not depend on a
      // terminator.
      return QString::fromUtf8(logLevelTag(e.level).data(),
                               static_cast<qsizetype>(logLevelTag(e.level).size()));
    case LevelColorRole:
      return levelColor(e.level);
    default:
      return {};
  }
}

}  // namespace orvalith
