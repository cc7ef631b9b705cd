/*
 * Checks that the menu-bar panel, built on a fake core's model, shows the permission, client,
 * stream, window-list and icon state it is given, follows state changes made after it is built,
 * and emits one request per footer button. Each slot builds its own FakeCore and MenuBarView, so
 * no state passes between slots, and each data-driven slot reads the columns of its _data table in
 * the order they were added. Only the window-sharing slot installs a main executor, and it runs
 * that executor to completion before checking; the other slots run without one, so any refresh
 * they start stays loading.
 */
#include "ui/menu_bar_view.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>

#include "fake_core.h"
#include "support/main_thread.h"
#include "ui/status_dot.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// Builds a real 8x8 PNG and returns it as Base64, so the icon table has one row whose text decodes
// to an image, beside rows that are empty, not Base64, or Base64 that is not an image.
std::string pngBase64() {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64().toStdString();
}

}  // namespace

class MenuBarViewTest : public QObject {
  Q_OBJECT

 private slots:
  void permissionBlock_data();
  void permissionBlock();
  void clientRow_data();
  void clientRow();
  void streamRows_data();
  void streamRows();
  void windowList_data();
  void windowList();
  void windowIcons_data();
  void windowIcons();
  void longListScrolls();
  void sharedWindowsCanBeSharedAndStopped_data();
  void sharedWindowsCanBeSharedAndStopped();
  void recheckRefreshesOnlyWithCapture();
  void headerFollowsStreamingAndFooterAsks();
};

void MenuBarViewTest::permissionBlock_data() {
  QTest::addColumn<bool>("canCapture");
  QTest::addColumn<bool>("canInjectInput");
  QTest::newRow("both granted") << true << true;
  QTest::newRow("only input injection missing") << true << false;
  QTest::newRow("only capture missing") << false << true;
  QTest::newRow("both missing") << false << false;
}

// A warning block appears when either permission is missing, with a grant button only for each
// missing one; for example capture granted and input missing shows the warning, grantInput and
// checkAgain, but hides grantCapture.
void MenuBarViewTest::permissionBlock() {
  QFETCH(bool, canCapture);
  QFETCH(bool, canInjectInput);
  FakeCore core(canInjectInput);
  setCapture(core, canCapture);
  MenuBarView panel(core.model());

  // The panel keeps a fixed width of 320 whatever the permission state.
  QCOMPARE(panel.width(), 320);
  const bool missing = !canCapture || !canInjectInput;
  QCOMPARE(shown(panel, "permissionsWarning"), missing);
  QCOMPARE(shown(panel, "grantCapture"), missing && !canCapture);
  QCOMPARE(shown(panel, "grantInput"), missing && !canInjectInput);
  QCOMPARE(shown(panel, "checkAgain"), missing);
  // Without capture nothing can be listed, so nothing can be refreshed.
  QCOMPARE(child<QAbstractButton>(panel, "refreshWindows")->isEnabled(), canCapture);
}

// An empty address stands for no client and is passed on as std::nullopt.
void MenuBarViewTest::clientRow_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("tint");
  QTest::newRow("no client") << QString() << "No client connected"
                             << "secondary";
  QTest::newRow("client") << "192.168.1.20"
                          << "Client: 192.168.1.20"
                          << "green";
}

void MenuBarViewTest::clientRow() {
  QFETCH(QString, address);
  QFETCH(QString, text);
  QFETCH(QString, tint);
  FakeCore core;
  MenuBarView panel(core.model());
  // Set after construction: the panel follows the change.
  core.state().setConnectedClient(address.isEmpty() ? std::nullopt
                                                    : std::optional(address.toStdString()));
  // The encoder line does not depend on the client, so both rows expect the same text.
  QCOMPARE(child<QLabel>(panel, "clientLabel")->text(), text);
  QCOMPARE(child<QLabel>(panel, "clientIcon")->property("tint").toString(), tint);
  QCOMPARE(child<QLabel>(panel, "encoderLabel")->text(), QString("Encoder: x264"));
}

void MenuBarViewTest::streamRows_data() {
  QTest::addColumn<int>("streams");
  QTest::addColumn<QString>("countText");
  QTest::newRow("none") << 0 << QString();
  QTest::newRow("one") << 1 << "1 active stream";
  QTest::newRow("two") << 2 << "2 active streams";
}

// Stats are set before the count, so the stats row already holds its text when the rows appear.
void MenuBarViewTest::streamRows() {
  QFETCH(int, streams);
  QFETCH(QString, countText);
  FakeCore core;
  MenuBarView panel(core.model());
  StreamStats stats;
  stats.fps = 59.94;
  stats.bitrate = 20123456;
  core.state().setStats(stats);
  core.state().setActiveStreamCount(streams);

  // Both rows are hidden with no stream, and the early return skips their labels, which are then
  // not checked.
  QCOMPARE(shown(panel, "streamCountRow"), streams > 0);
  QCOMPARE(shown(panel, "statsRow"), streams > 0);
  if (streams == 0) return;
  QCOMPARE(child<QLabel>(panel, "streamCountLabel")->text(), countText);
  // The frame rate is shown to one decimal (59.94 becomes 59.9) and the bitrate in whole kbps,
  // dropping the rest: 20123456 / 1000 = 20123.456, shown as 20123.
  QCOMPARE(child<QLabel>(panel, "statsLabel")->text(), QString("59.9 FPS | 20123 kbps"));
}

// A refresh in progress wins over any list already held: both loading rows show the scanning row,
// even the one with two older windows.
void MenuBarViewTest::windowList_data() {
  QTest::addColumn<bool>("loading");
  QTest::addColumn<int>("windows");
  QTest::addColumn<QString>("shownPart");
  QTest::newRow("loading with an older list") << true << 2 << "scanningRow";
  QTest::newRow("loading, empty") << true << 0 << "scanningRow";
  QTest::newRow("empty") << false << 0 << "emptyLabel";
  QTest::newRow("list") << false << 2 << "windowList";
}

void MenuBarViewTest::windowList() {
  QFETCH(bool, loading);
  QFETCH(int, windows);
  QFETCH(QString, shownPart);
  FakeCore core;
  setCapture(core, true);
  MenuBarView panel(core.model());
  setWindows(core, windows, 10);
  // No main executor runs in this test: the refresh stays loading.
  if (loading) core.state().refreshWindowList();

  // Exactly one of the three parts is visible; every other one must be hidden.
  for (const char* part : {"scanningRow", "emptyLabel", "windowList"}) {
    QCOMPARE(shown(panel, part), shownPart == part);
  }
  // Refresh is disabled while a scan is loading, so a second one cannot start on top of it.
  QCOMPARE(child<QAbstractButton>(panel, "refreshWindows")->isEnabled(), !loading);
  if (shownPart != "windowList") return;
  QCOMPARE(labelTexts(panel, "windowTitle"), QStringList({"First", "Second"}));
  QCOMPARE(labelTexts(panel, "windowDetail").first(), QString("Editor - 1280x800"));
}

// Every icon text that does not decode to an image falls back to the generic tint; only the PNG
// row gets the application tint.
void MenuBarViewTest::windowIcons_data() {
  QTest::addColumn<QString>("iconBase64");
  QTest::addColumn<QString>("tint");
  QTest::newRow("empty") << QString() << "generic";
  QTest::newRow("not Base64") << "not base64 at all!"
                              << "generic";
  QTest::newRow("not an image") << QString(QByteArray("hello").toBase64()) << "generic";
  QTest::newRow("PNG") << QString::fromStdString(pngBase64()) << "application";
}

void MenuBarViewTest::windowIcons() {
  QFETCH(QString, iconBase64);
  QFETCH(QString, tint);
  FakeCore core;
  MenuBarView panel(core.model());
  core.state().setAvailableWindows({window(1, "Editor", iconBase64.toStdString())});
  QCOMPARE(child<QLabel>(panel, "windowIcon")->property("tint").toString(), tint);
}

void MenuBarViewTest::sharedWindowsCanBeSharedAndStopped_data() {
  QTest::addColumn<bool>("sharing");
  QTest::newRow("a desktop the host sees whole") << false;
  QTest::newRow("a desktop that shares windows") << true;
}

// A null sharing fake builds a core without window sharing; with one, the panel offers a share
// button, a stop button per window, and an empty text that starts with "No window shared yet".
void MenuBarViewTest::sharedWindowsCanBeSharedAndStopped() {
  QFETCH(bool, sharing);
  auto fake = sharing ? std::make_shared<FakeWindowSharing>() : nullptr;
  FakeCore core(true, fake);
  setCapture(core, true);
  MenuBarView panel(core.model());
  QCOMPARE(shown(panel, "shareWindow"), sharing);
  QCOMPARE(child<QLabel>(panel, "emptyLabel")->text().startsWith("No window shared yet"), sharing);
  setWindows(core, 2, 10);
  const QList<QAbstractButton*> stops =
      panel.findChildren<QAbstractButton*>(QStringLiteral("stopSharing"));
  QCOMPARE(stops.size(), sharing ? 2 : 0);
  if (!sharing) return;

  // Both run on the main executor and the sharing thread, as in the host.
  boost::asio::io_context main;
  // The io_context here runs no thread of its own; run() below does the queued work on this thread
  // and returns once nothing is left, so the share and the stop have both finished when it does.
  MainThread::install(main.get_executor());
  child<QAbstractButton>(panel, "shareWindow")->click();
  stops[1]->click();
  main.run();
  // Uninstalled before the checks and before main goes out of scope, so no later code reaches an
  // executor whose context is gone.
  MainThread::uninstall();
  QCOMPARE(fake->shared, 1u);
  // The second window's stop button stops the window with id 11, and nothing else is stopped.
  QCOMPARE(fake->stopped, std::vector<std::uint32_t>{11});
  QVERIFY(child<QAbstractButton>(panel, "shareWindow")->isEnabled());  // the picker closed
}

void MenuBarViewTest::longListScrolls() {
  FakeCore core;
  MenuBarView panel(core.model());
  core.state().setAvailableWindows({window(1, "Only")});
  // With one row the scroll area stays below its cap; with twenty it stops growing at
  // kListMaxHeight and scrolls instead.
  const int oneRow = child<QScrollArea>(panel, "windowList")->height();
  QVERIFY(oneRow < MenuBarView::kListMaxHeight);

  std::vector<WindowInfo> many;
  for (std::uint32_t id = 1; id <= 20; ++id) many.push_back(window(id, "Window"));
  core.state().setAvailableWindows(many);
  QCOMPARE(child<QScrollArea>(panel, "windowList")->height(), MenuBarView::kListMaxHeight);
}

void MenuBarViewTest::recheckRefreshesOnlyWithCapture() {
  // Runs once without and once with capture: rechecking starts a window refresh only when capture
  // is granted, and with no executor running that refresh stays loading, which is what is checked.
  for (const bool granted : {false, true}) {
    FakeCore core;
    setCapture(core, granted);
    MenuBarView panel(core.model());
    panel.recheckPermissions();
    QCOMPARE(core.state().isLoadingWindows(), granted);
  }
}

void MenuBarViewTest::headerFollowsStreamingAndFooterAsks() {
  FakeCore core;
  MenuBarView panel(core.model());
  // The dot starts off and turns on when the state emits streamingChanged(true).
  auto* dot = child<StatusDot>(panel, "streamingDot");
  QVERIFY(!dot->isOn());
  core.state().streamingChanged(true);
  QVERIFY(dot->isOn());

  QSignalSpy openMain(&panel, &MenuBarView::showMainWindowRequested);
  QSignalSpy openSettings(&panel, &MenuBarView::openSettingsRequested);
  QSignalSpy quit(&panel, &MenuBarView::quitRequested);
  // Two buttons open the main window, so that request is counted twice and each other request
  // once.
  child<QAbstractButton>(panel, "openMainWindow")->click();
  child<QAbstractButton>(panel, "openMainWindowIcon")->click();
  child<QAbstractButton>(panel, "openSettings")->click();
  child<QAbstractButton>(panel, "quit")->click();
  QCOMPARE(openMain.count(), 2);
  QCOMPARE(openSettings.count(), 1);
  QCOMPARE(quit.count(), 1);
}

// Runs this suite with the given arguments and returns QTest's result, non-zero when any test
// fails.
int runMenuBarViewTest(int argc, char** argv) {
  MenuBarViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "menu_bar_view_test.moc"
