#include "ui/main_window_view.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>

#include "fake_core.h"
#include "support/main_thread.h"
#include "ui/qt_main_context.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// Waits until every screen-recording check started so far has come back to the main loop: the
// checks answer in order, so a new one finishing means the earlier ones have. A check must not
// come back after its core is gone.
void settlePermissionChecks(FakeCore& core) {
  bool done = false;
  boost::asio::co_spawn(
      MainThread::executor(),
      [&]() -> boost::asio::awaitable<void> {
        co_await core.state().permissions().checkCaptureAsync();
        done = true;
      },
      boost::asio::detached);
  QTRY_VERIFY(done);
}

}  // namespace

class MainWindowViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void frameAndSidebar();
  void freshOpeningShowsTheDashboard();
  void startupWithoutCaptureListsNothingAndStartsNoServer();

 private:
  std::optional<QtMainContext> mainContext_;
};

void MainWindowViewTest::initTestCase() {
  mainContext_.emplace();
  MainThread::install(mainContext_->get_executor());
}

void MainWindowViewTest::cleanupTestCase() {
  MainThread::uninstall();
  mainContext_.reset();
}

void MainWindowViewTest::frameAndSidebar() {
  FakeCore core;
  MainWindowView window(core.model());
  QCOMPARE(window.windowTitle(), QString("Orvalith Host"));
  QCOMPARE(window.minimumSize(), QSize(700, 450));
  QCOMPARE(window.size(), QSize(850, 560));

  auto* sidebar = child<QListWidget>(window, "sidebarList");
  QStringList labels;
  for (int row = 0; row < sidebar->count(); ++row) labels << sidebar->item(row)->text();
  QCOMPARE(labels,
           QStringList({"Dashboard", "Streaming", "Audio", "Input", "Settings", "Logs", "About"}));
  auto* detail = child<QStackedWidget>(window, "detail");
  QCOMPARE(detail->currentWidget()->objectName(), QString("dashboardView"));
  sidebar->setCurrentRow(5);
  QCOMPARE(window.selectedItem(), SidebarItem::logs);
  QCOMPARE(detail->currentIndex(), 5);
  settlePermissionChecks(core);
}

void MainWindowViewTest::freshOpeningShowsTheDashboard() {
  FakeCore core;
  MainWindowView window(core.model());
  window.setStartupTaskEnabled(false);
  window.show();
  window.select(SidebarItem::about);
  window.close();
  window.show();
  QCOMPARE(window.selectedItem(), SidebarItem::dashboard);
  QCOMPARE(child<QStackedWidget>(window, "detail")->currentIndex(), 0);
  settlePermissionChecks(core);
}

void MainWindowViewTest::startupWithoutCaptureListsNothingAndStartsNoServer() {
  FakeCore core;
  core.capture().setQueryError(CaptureError(CaptureError::Code::unavailable, "no display"));
  core.state().setAvailableWindows({WindowInfo{}});
  MainWindowView window(core.model());

  // Each opening runs the task again: one screen-recording query per opening, after the one
  // the state itself started.
  window.show();
  QTRY_COMPARE(core.capture().queryCount(), 2);
  window.close();
  window.show();
  QTRY_COMPARE(core.capture().queryCount(), 3);

  // Once a later check is through, the task has seen its answer and ended.
  settlePermissionChecks(core);
  QVERIFY(!core.state().permissions().canCapture());
  QVERIFY(!core.state().isLoadingWindows());
  QCOMPARE(core.state().availableWindows().size(), 1u);
  QVERIFY(!core.state().serverRunning());
  QVERIFY(core.state().orchestrator() == nullptr);
}

int runMainWindowViewTest(int argc, char** argv) {
  MainWindowViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_view_test.moc"
