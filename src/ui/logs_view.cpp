/*
 * Shows the log store as a filtered, live list. LogListModel holds the filtered rows and
 * LogEntryDelegate paints them. Store changes reach onStoreChanged, which defers the sync to the
 * next turn of the event loop, while the level picker and the search field re-filter at once.
 * Between syncs only storeCount_ and syncPending_ are kept: the first decides auto-scrolling, and
 * the second lets a hidden view catch up in showEvent.
 */
#include "ui/logs_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/app_state_model.h"
#include "ui/log_entry_delegate.h"
#include "ui/log_list_model.h"
#include "ui/symbol_icon.h"

namespace orvalith {

namespace {

// Pairs a picker label with the lowest level it shows. The level goes into the combo box's item
// data as an int and is read back by applyFilter.
struct LevelOption {
  const char* label;
  LogLevel minimum;
};

constexpr LevelOption kLevelOptions[] = {
    {"All", LogLevel::trace},     {"Debug+", LogLevel::debug}, {"Info+", LogLevel::info},
    {"Warn+", LogLevel::warning}, {"Error+", LogLevel::error},
};
// Index 1 is Debug+, the same as LogListModel's default minimum, so the picker and the model agree
// before any filter is applied.
constexpr int kDefaultLevelOption = 1;  // Debug+

QFrame* verticalDivider() {
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Sunken);
  divider->setFixedHeight(16);
  return divider;
}

void putOnClipboard(const QString& text) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace

LogsView::LogsView(AppStateModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(12);
  toolbar->setContentsMargins(12, 8, 12, 8);
  auto* clear = new QPushButton(symbolIcon(Symbol::clear), "Clear");
  clear->setObjectName("clearButton");
  clear->setFlat(true);
  // Empties the store itself and does not touch the list here; the list follows the store on its
  // next sync.
  connect(clear, &QPushButton::clicked, this, [this] { model_.state().logStore().setEntries({}); });
  toolbar->addWidget(clear);
  auto* copyAll = new QPushButton(symbolIcon(Symbol::copy), "Copy All");
  copyAll->setObjectName("copyAllButton");
  copyAll->setFlat(true);
  connect(copyAll, &QPushButton::clicked, this,
          [this] { putOnClipboard(QString::fromStdString(model_.state().logStore().copyAll())); });
  toolbar->addWidget(copyAll);
  toolbar->addWidget(verticalDivider());
  autoScroll_ = new QCheckBox("Auto-scroll");
  autoScroll_->setObjectName("autoScrollCheck");
  autoScroll_->setChecked(true);
  QFont caption = autoScroll_->font();
  caption.setPixelSize(11);
  autoScroll_->setFont(caption);
  toolbar->addWidget(autoScroll_);
  toolbar->addWidget(verticalDivider());
  auto* levelLabel = new QLabel("Level");
  toolbar->addWidget(levelLabel);
  levelPicker_ = new QComboBox;
  levelPicker_->setObjectName("levelPicker");
  levelPicker_->setFixedWidth(100);
  for (const LevelOption& option : kLevelOptions) {
    levelPicker_->addItem(option.label, static_cast<int>(option.minimum));
  }
  levelPicker_->setCurrentIndex(kDefaultLevelOption);
  levelLabel->setBuddy(levelPicker_);
  toolbar->addWidget(levelPicker_);
  toolbar->addStretch(1);
  searchField_ = new QLineEdit;
  searchField_->setObjectName("searchField");
  searchField_->setPlaceholderText("Filter...");
  // 160 pixels wide; it gives way first when the main window is at its narrowest.
  searchField_->setMinimumWidth(90);
  searchField_->setMaximumWidth(160);
  searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  searchField_->setClearButtonEnabled(true);
  // The stretch factor of 1 lets the field take the toolbar's spare width up to its 160-pixel
  // maximum.
  toolbar->addWidget(searchField_, 1);
  countLabel_ = new QLabel;
  countLabel_->setObjectName("countLabel");
  countLabel_->setFont(caption);
  // The label is sized for the text "2000 entries", so counts up to that width do not resize the
  // toolbar.
  countLabel_->setMinimumWidth(QFontMetrics(caption).horizontalAdvance("2000 entries"));
  countLabel_->setForegroundRole(QPalette::PlaceholderText);
  toolbar->addWidget(countLabel_);
  layout->addLayout(toolbar);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  listModel_ = new LogListModel(this);
  list_ = new QListView;
  list_->setObjectName("logList");
  list_->setModel(listModel_);
  list_->setItemDelegate(new LogEntryDelegate(list_));
  list_->setFont(LogEntryDelegate::rowFont());
  // Every row has the delegate's fixed height, so the view does not need to measure each row.
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QListView::customContextMenuRequested, this, &LogsView::showRowMenu);
  // Ctrl+C copies the selected messages, as selecting text in a row would.
  auto* copySelection = new QAction(list_);
  copySelection->setShortcut(QKeySequence::Copy);
  // WidgetShortcut limits Ctrl+C to when the list has focus, which leaves the search field's own
  // copy alone.
  copySelection->setShortcutContext(Qt::WidgetShortcut);
  connect(copySelection, &QAction::triggered, this, [this] {
    QStringList messages;
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    // selectedRows returns rows in the order they were selected. Sorting puts them back into list
    // order, oldest first.
    std::sort(rows.begin(), rows.end());
    for (const QModelIndex& row : rows) messages << row.data(Qt::DisplayRole).toString();
    if (!messages.isEmpty()) putOnClipboard(messages.join('\n'));
  });
  list_->addAction(copySelection);
  layout->addWidget(list_, 1);

  // A filter change syncs at once, whether or not the view is visible. It does not scroll and does
  // not update storeCount_.
  const auto applyFilter = [this] {
    listModel_->setFilter(static_cast<LogLevel>(levelPicker_->currentData().toInt()),
                          searchField_->text());
    listModel_->sync(model_.state().logStore().entries());
    updateCount();
  };
  connect(levelPicker_, &QComboBox::currentIndexChanged, this, applyFilter);
  connect(searchField_, &QLineEdit::textChanged, this, applyFilter);
  connect(&model_, &AppStateModel::logsChanged, this, &LogsView::onStoreChanged);

  // The first sync records the store's count, so a later sync scrolls only if the count has
  // changed since then.
  const std::vector<LogEntry> entries = model_.state().logStore().entries();
  storeCount_ = entries.size();
  listModel_->sync(entries);
  updateCount();
}

void LogsView::onStoreChanged() {
  // Records can arrive in bursts: bring the list up to date once per turn of the event loop,
  // and not at all while the section is hidden (it catches up when it appears).
  if (syncPending_) return;
  syncPending_ = true;
  // With a zero delay the lambda runs after the current burst of signals, so many appends cost one
  // sync. If the view is hidden at that point, syncPending_ stays true and showEvent does the
  // sync.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) syncWithStore();
  });
}

void LogsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (syncPending_) syncWithStore();
}

void LogsView::syncWithStore() {
  syncPending_ = false;
  const std::vector<LogEntry> entries = model_.state().logStore().entries();
  listModel_->sync(entries);
  updateCount();
  // Follows the store's count: once the store is full, an append that trims the oldest entry
  // leaves the count as it was and does not scroll.
  if (entries.size() != storeCount_ && autoScroll_->isChecked()) scrollToNewest();
  storeCount_ = entries.size();
}

void LogsView::updateCount() {
  countLabel_->setText(QStringLiteral("%1 entries").arg(listModel_->rowCount()));
}

void LogsView::scrollToNewest() {
  const int rows = listModel_->rowCount();
  if (rows == 0) return;
  // PositionAtBottom puts the newest row on the view's last visible line.
  list_->scrollTo(listModel_->index(rows - 1), QAbstractItemView::PositionAtBottom);
}

void LogsView::showRowMenu(const QPoint& position) {
  // For a list view this signal gives viewport coordinates, which indexAt expects and which the
  // viewport's mapToGlobal converts below. A click below the last row gives no menu.
  const QModelIndex index = list_->indexAt(position);
  if (!index.isValid()) return;
  auto* menu = new QMenu(this);
  menu->setObjectName("logRowMenu");
  // Each menu frees itself once it closes, so repeated right-clicks do not pile up menus under
  // this view.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QString message = index.data(Qt::DisplayRole).toString();
  // The message is captured by value, so Copy still works if the row is trimmed or re-filtered
  // while the menu is open.
  menu->addAction("Copy", [message] { putOnClipboard(message); });
  menu->popup(list_->viewport()->mapToGlobal(position));
}

}  // namespace orvalith
