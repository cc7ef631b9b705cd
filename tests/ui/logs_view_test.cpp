/*
 * Tests the logs view against the FakeCore's log store, which the FakeCore empties on
 * construction. It covers filtering by level picker and search, the level tag, colour and time
 * roles of the row model, copying to the clipboard, clearing, auto-scroll, a store at capacity,
 * and catching up after being hidden. `appendOneOfEach` adds one record per level, and the second
 * word of each message names its level, so a filter is checked by the words left. Entries appended
 * while a view exists may reach it only after events run, which is why those checks use
 * QTRY_COMPARE.
 */
#include "ui/logs_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "fake_core.h"
#include "ui/log_list_model.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

QStringList shownMessages(LogsView& view) {
  QAbstractItemModel* model = child<QListView>(view, "logList")->model();
  QStringList messages;
  for (int row = 0; row < model->rowCount(); ++row) {
    messages << model->index(row, 0).data(Qt::DisplayRole).toString();
  }
  return messages;
}

// The label reads "<n> entries" for the number of shown rows, even when n is 1.
QString countText(LogsView& view) { return child<QLabel>(view, "countLabel")->text(); }

// One record of every level; the messages say which.
void appendOneOfEach(LogStore& store) {
  // Seven records from trace to critical. "Keyframe" and "KEYFRAME" differ in case for the search
  // rows, and two records share the "[Audio]" label.
  store.append(LogLevel::trace, "[Capture] trace frame");
  store.append(LogLevel::debug, "[Encoder] debug Keyframe");
  store.append(LogLevel::info, "[Server] info listening");
  store.append(LogLevel::notice, "[Server] notice client");
  store.append(LogLevel::warning, "[Audio] warning KEYFRAME late");
  store.append(LogLevel::error, "[Audio] error device");
  store.append(LogLevel::critical, "[Host] critical failure");
}

}  // namespace

class LogsViewTest : public QObject {
  Q_OBJECT

 private slots:
  void levelAndSearchFilter_data();
  void levelAndSearchFilter();
  void rowsShowLevelTextAndColour();
  void copyAllIgnoresFiltersAndCopyTakesTheMessage();
  void clearEmptiesTheStore();
  void autoScrollFollowsNewEntriesOnlyWhenOn();
  void keepsUpWithTheStoreAtCapacity();
  void hiddenViewCatchesUpWhenShown();
};

void LogsViewTest::levelAndSearchFilter_data() {
  QTest::addColumn<QString>("level");
  QTest::addColumn<QString>("search");
  QTest::addColumn<QStringList>("levels");  // first word after the label of each shown message
  // The default picker, Debug+, hides only the trace record.
  QTest::newRow("default Debug+") << ""
                                  << "" << QStringList{"debug",   "info",  "notice",
                                                       "warning", "error", "critical"};
  QTest::newRow("All") << "All"
                       << "" << QStringList{"trace",   "debug", "info",    "notice",
                                            "warning", "error", "critical"};
  QTest::newRow("Info+") << "Info+"
                         << "" << QStringList{"info", "notice", "warning", "error", "critical"};
  QTest::newRow("Warn+") << "Warn+"
                         << "" << QStringList{"warning", "error", "critical"};
  QTest::newRow("Error+") << "Error+"
                          << "" << QStringList{"error", "critical"};
  QTest::newRow("search ignores case") << ""
                                       << "keyframe" << QStringList{"debug", "warning"};
  QTest::newRow("search and level") << "Warn+"
                                    << "KeyFrame" << QStringList{"warning"};
  QTest::newRow("search the label prefix") << "All"
                                           << "[audio]" << QStringList{"warning", "error"};
  // Every record has a time full of colons, yet nothing matches, so the time is not part of the
  // searched text.
  QTest::newRow("the time is not searched") << "All"
                                            << ":" << QStringList{};
  QTest::newRow("no match") << ""
                            << "nothing like it" << QStringList{};
}

void LogsViewTest::levelAndSearchFilter() {
  QFETCH(QString, level);
  QFETCH(QString, search);
  QFETCH(QStringList, levels);
  FakeCore core;
  appendOneOfEach(core.state().logStore());
  LogsView view(core.model());
  view.show();
  auto* picker = child<QComboBox>(view, "levelPicker");
  QCOMPARE(picker->currentText(), QString("Debug+"));
  // An empty level keeps the default picker setting.
  if (!level.isEmpty()) picker->setCurrentText(level);
  // keyClicks types one key at a time as a user would; an empty search types nothing.
  QTest::keyClicks(child<QLineEdit>(view, "searchField"), search);

  QStringList shownLevels;
  // The second space-separated word of each message, so "[Server] info listening" gives "info".
  for (const QString& message : shownMessages(view)) shownLevels << message.section(' ', 1, 1);
  QCOMPARE(shownLevels, levels);
  QCOMPARE(countText(view), QStringLiteral("%1 entries").arg(levels.size()));
}

void LogsViewTest::rowsShowLevelTextAndColour() {
  FakeCore core;
  appendOneOfEach(core.state().logStore());
  LogsView view(core.model());
  // All levels, so all seven rows are present; the view is never shown, yet its model is filled.
  child<QComboBox>(view, "levelPicker")->setCurrentText("All");
  QAbstractItemModel* model = child<QListView>(view, "logList")->model();
  struct Row {
    const char* tag;
    QColor colour;
  };
  // Tags are abbreviated for warning and critical. Debug takes its colour from the palette's
  // placeholder role, and error and critical share one colour.
  const Row expected[] = {{"TRACE", QColor(142, 142, 147)},
                          {"DEBUG", QGuiApplication::palette().color(QPalette::PlaceholderText)},
                          {"INFO", QColor(0, 122, 255)},
                          {"NOTICE", QColor(50, 173, 230)},
                          {"WARN", QColor(255, 149, 0)},
                          {"ERROR", QColor(255, 59, 48)},
                          {"CRIT", QColor(255, 59, 48)}};
  QCOMPARE(model->rowCount(), 7);
  // The time role must read hours, minutes, seconds and milliseconds, as in 09:05:03.120.
  const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$");
  for (int row = 0; row < 7; ++row) {
    const QModelIndex index = model->index(row, 0);
    QCOMPARE(index.data(LogListModel::LevelTextRole).toString(), QString(expected[row].tag));
    QCOMPARE(index.data(LogListModel::LevelColorRole).value<QColor>(), expected[row].colour);
    QVERIFY(time.match(index.data(LogListModel::TimeRole).toString()).hasMatch());
  }
}

void LogsViewTest::copyAllIgnoresFiltersAndCopyTakesTheMessage() {
  FakeCore core;
  appendOneOfEach(core.state().logStore());
  LogsView view(core.model());
  view.resize(700, 400);
  view.show();
  // Waits for exposure so that `visualRect` below yields real row geometry for the menu event.
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  child<QComboBox>(view, "levelPicker")->setCurrentText("Error+");
  QTest::keyClicks(child<QLineEdit>(view, "searchField"), "device");
  // Only the error record both passes Error+ and contains "device".
  QCOMPARE(shownMessages(view), QStringList{"[Audio] error device"});

  QClipboard* clipboard = QApplication::clipboard();
  // The stale text proves that the clipboard's new content comes from the button.
  clipboard->setText("stale");
  child<QPushButton>(view, "copyAllButton")->click();
  const QString all = clipboard->text();
  QCOMPARE(all, QString::fromStdString(core.state().logStore().copyAll()));
  // Copy All ignores the filters and returns all seven records: seven lines joined by six
  // newlines, each in the form "[TAG] message".
  QCOMPARE(all.count('\n'), 6);
  QVERIFY(all.contains("[TRACE] [Capture] trace frame"));

  // The row's context menu copies the message alone.
  auto* list = child<QListView>(view, "logList");
  const QRect row = list->visualRect(list->model()->index(0, 0));
  // A mouse context-menu event at the first row's centre, given in viewport and global
  // coordinates.
  QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(),
                          list->viewport()->mapToGlobal(row.center()));
  QCoreApplication::sendEvent(list->viewport(), &event);
  // The menu is looked up by name among the view's children; it must offer a single "Copy" action.
  auto* menu = view.findChild<QMenu*>("logRowMenu");
  QVERIFY(menu);
  QCOMPARE(menu->actions().size(), 1);
  QCOMPARE(menu->actions().front()->text(), QString("Copy"));
  menu->actions().front()->trigger();
  QCOMPARE(clipboard->text(), QString("[Audio] error device"));
  // Closes the menu so it does not linger over the next part.
  menu->close();

  // Ctrl+C on selected rows copies their messages too.
  child<QComboBox>(view, "levelPicker")->setCurrentText("Warn+");
  // With Warn+ and no search, the three rows from warning to critical are shown and then all
  // selected.
  child<QLineEdit>(view, "searchField")->clear();
  list->selectAll();
  // Cleared, so the text that follows can only come from the list's action.
  clipboard->clear();
  QCOMPARE(list->actions().size(), 1);
  // Triggers the list's only action directly instead of pressing the keys; the messages are joined
  // by newlines with none after the last.
  list->actions().front()->trigger();
  QCOMPARE(clipboard->text(), QString("[Audio] warning KEYFRAME late\n[Audio] error device\n"
                                      "[Host] critical failure"));
}

void LogsViewTest::clearEmptiesTheStore() {
  FakeCore core;
  appendOneOfEach(core.state().logStore());
  LogsView view(core.model());
  view.show();
  // Six, not seven: the default Debug+ filter hides the trace record.
  QCOMPARE(countText(view), QString("6 entries"));
  child<QPushButton>(view, "clearButton")->click();
  // The view may learn of the clear only after events run, hence the retrying compare.
  QTRY_COMPARE(countText(view), QString("0 entries"));
  // Clearing empties the store itself, not just the view.
  QVERIFY(core.state().logStore().entries().empty());

  // After a clear the view must keep following new records.
  core.state().logStore().append(LogLevel::info, "[Server] after clearing");
  QTRY_COMPARE(shownMessages(view), QStringList{"[Server] after clearing"});
  QCOMPARE(countText(view), QString("1 entries"));
}

void LogsViewTest::autoScrollFollowsNewEntriesOnlyWhenOn() {
  FakeCore core;
  LogStore& store = core.state().logStore();
  // Two hundred lines overflow the 300-pixel-high view, which gives the scroll bar a range.
  for (int i = 0; i < 200; ++i) store.append(LogLevel::info, "[Test] line " + std::to_string(i));
  LogsView view(core.model());
  view.resize(600, 300);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QScrollBar* bar = child<QListView>(view, "logList")->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);

  store.append(LogLevel::info, "[Test] newest");
  // Auto-scroll is on by default, so a new entry scrolls to the bottom.
  QTRY_COMPARE(bar->value(), bar->maximum());

  child<QCheckBox>(view, "autoScrollCheck")->setChecked(false);
  // With auto-scroll off, position 10 must survive the 20 appends; 200 + 1 + 20 gives the 221
  // counted.
  bar->setValue(10);
  for (int i = 0; i < 20; ++i) store.append(LogLevel::info, "[Test] more");
  QTRY_COMPARE(countText(view), QString("221 entries"));
  QCOMPARE(bar->value(), 10);

  // Back on, the next new entry brings the newest into view.
  child<QCheckBox>(view, "autoScrollCheck")->setChecked(true);
  store.append(LogLevel::info, "[Test] last");
  QTRY_COMPARE(bar->value(), bar->maximum());
}

void LogsViewTest::keepsUpWithTheStoreAtCapacity() {
  FakeCore core;
  LogStore& store = core.state().logStore();
  // Fills the store to `kCapacity`, which the view counts as 2000.
  for (std::size_t i = 0; i < LogStore::kCapacity; ++i) store.append(LogLevel::info, "[Test] old");
  LogsView view(core.model());
  view.show();
  QCOMPARE(countText(view), QString("2000 entries"));
  store.append(LogLevel::warning, "[Test] newest");
  // At capacity an append drops the oldest record, so the count stays 2000 and the newest record
  // is last.
  QTRY_COMPARE(shownMessages(view).last(), QString("[Test] newest"));
  QCOMPARE(countText(view), QString("2000 entries"));
  // Among the 2000 records only the appended one is a warning.
  child<QComboBox>(view, "levelPicker")->setCurrentText("Warn+");
  QCOMPARE(shownMessages(view), QStringList{"[Test] newest"});
}

void LogsViewTest::hiddenViewCatchesUpWhenShown() {
  FakeCore core;
  LogsView view(core.model());
  view.show();
  // Checks after hide and show use no retry, so the hidden view must catch up within `show()`
  // itself.
  QCOMPARE(countText(view), QString("0 entries"));
  view.hide();
  appendOneOfEach(core.state().logStore());
  // Lets any queued updates run while the view is still hidden.
  QCoreApplication::processEvents();
  view.show();
  QCOMPARE(countText(view), QString("6 entries"));
  QCOMPARE(shownMessages(view).last(), QString("[Host] critical failure"));
}

// Runs every private slot with the given arguments; qExec returns 0 only if no test failed.
int runLogsViewTest(int argc, char** argv) {
  LogsViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "logs_view_test.moc"
