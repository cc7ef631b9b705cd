/*
 * Drives DashboardView through FakeCore's state and checks what its named child widgets show: how
 * the statistics are formatted and when they appear, the link line, the connection, system and
 * window-list cards, and that frame reports redraw only once per coalescing interval. Each test
 * builds a fresh FakeCore and a view over core.model(), changes the state, then reads widgets by
 * object name. Data-driven slots pair a _data method declaring columns and rows with a body that
 * QFETCHes them in the same order and types.
 */
#include "ui/dashboard_view.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

#include "fake_core.h"
#include "ui/status_dot.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// Returns the text of the QLabel child that child finds under this object name.
QString text(QWidget& page, const char* name) { return child<QLabel>(page, name)->text(); }

// Counts the times a widget is drawn.
class PaintCounter : public QObject {
 public:
  // Observes the widget through an event filter, so the widget needs no subclass.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count_;
    // Returning false lets the paint go ahead: the filter only counts.
    return false;
  }

 private:
  int count_ = 0;
};

}  // namespace

class DashboardViewTest : public QObject {
  Q_OBJECT

 private slots:
  void statisticsFormats_data();
  void statisticsFormats();
  void statisticsDetailTellsWhatBecameOfTheFrames_data();
  void statisticsDetailTellsWhatBecameOfTheFrames();
  void framesRedrawTheStatisticsAFewTimesASecond();
  void statisticsCardNeedsStreamingAndStreams_data();
  void statisticsCardNeedsStreamingAndStreams();
  void linkLineFollowsTheReports();
  void connectionCard_data();
  void connectionCard();
  void systemCard();
  void windowListCard_data();
  void windowListCard();
};

void DashboardViewTest::statisticsFormats_data() {
  QTest::addColumn<double>("fps");
  QTest::addColumn<uint>("bitrate");
  QTest::addColumn<qulonglong>("frames");
  QTest::addColumn<double>("latency");
  QTest::addColumn<QStringList>("texts");
  // fps and latency round to one decimal (29.96 to 30.0, 3.46 to 3.5), bitrate is divided by 1000
  // with the remainder dropped (999 gives 0 kbps), and frames print in full.
  QTest::newRow("rounding and integer division")
      << 29.96 << 999u << 5ull << 3.46 << QStringList{"30.0", "0 kbps", "5", "3.5ms"};
  QTest::newRow("typical") << 59.94 << 20123456u << 8634ull << 12.0
                           << QStringList{"59.9", "20123 kbps", "8634", "12.0ms"};
  // The largest values of each type: 4294967295 / 1000 is 4294967, and the 64-bit frame count
  // prints unchanged.
  QTest::newRow("largest bitrate")
      << 120.0 << 4294967295u << 18446744073709551615ull << 0.04
      << QStringList{"120.0", "4294967 kbps", "18446744073709551615", "0.0ms"};
}

void DashboardViewTest::statisticsFormats() {
  QFETCH(double, fps);
  QFETCH(uint, bitrate);
  QFETCH(qulonglong, frames);
  QFETCH(double, latency);
  QFETCH(QStringList, texts);
  FakeCore core;
  DashboardView page(core.model());
  StreamStats stats;
  stats.fps = fps;
  stats.bitrate = bitrate;
  stats.frameCount = frames;
  stats.encoderLatencyMs = latency;
  // The labels are read right after setStats with no wait, so the view must update without an
  // event-loop turn.
  core.state().setStats(stats);

  const QStringList shownTexts{text(page, "fpsValue"), text(page, "bitrateValue"),
                               text(page, "framesValue"), text(page, "latencyValue")};
  QCOMPARE(shownTexts, texts);
}

void DashboardViewTest::statisticsDetailTellsWhatBecameOfTheFrames_data() {
  QTest::addColumn<int>("limitedFps");
  QTest::addColumn<QString>("detail");
  // A limitedFps of 0 adds no second line; a total latency of 9.24 ms shows as 9.2.
  QTest::newRow("at the target") << 0 << "4310 captured, 8 dropped · capture to encoded 9.2 ms";
  QTest::newRow("held down") << 48
                             << "4310 captured, 8 dropped · capture to encoded 9.2 ms\n"
                                "Capturing at 48 fps: the encoder cannot keep up";
}

void DashboardViewTest::statisticsDetailTellsWhatBecameOfTheFrames() {
  QFETCH(int, limitedFps);
  QFETCH(QString, detail);
  FakeCore core;
  DashboardView page(core.model());
  StreamStats stats;
  stats.framesCaptured = 4310;
  stats.framesDropped = 8;
  stats.totalLatencyMs = 9.24;
  stats.limitedFps = limitedFps;
  core.state().setStats(stats);
  QCOMPARE(text(page, "statisticsDetail"), detail);
}

void DashboardViewTest::framesRedrawTheStatisticsAFewTimesASecond() {
  FakeCore core;
  DashboardView page(core.model());
  // Streaming with streams shows the statistics card, so its labels get painted at all.
  core.state().streamingChanged(true);
  core.state().setActiveStreamCount(2);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // Waits two coalescing intervals so paints caused by the start-up state changes are not counted.
  QTest::qWait(AppStateModel::kCoalescing.count() * 2);  // past the start-up changes

  auto* frames = child<QLabel>(page, "framesValue");
  PaintCounter paints(frames);
  QElapsedTimer clock;
  clock.start();
  // Two streams at 100 frames a second each, for a second.
  for (int frame = 0; frame < 200; ++frame) {
    // Each report adds one to the frame count; 200 reports about 5 ms apart stand for two streams
    // at 100 fps.
    core.state().recordFrame(FrameReport{.bytes = 25000});
    QTest::qWait(5);
  }
  QTRY_COMPARE(frames->text(), QString("200"));  // the last count arrives
  // One per interval, plus the first frame's, the last count's and a relayout when the rates of
  // the first second appear.
  const auto allowed = 4 + clock.elapsed() / AppStateModel::kCoalescing.count();
  QVERIFY2(paints.count() <= allowed,
           qPrintable(QString("%1 redraws in %2 ms").arg(paints.count()).arg(clock.elapsed())));
  // At least two redraws show the count was not frozen at its first value.
  QVERIFY(paints.count() >= 2);
}

void DashboardViewTest::statisticsCardNeedsStreamingAndStreams_data() {
  QTest::addColumn<bool>("streaming");
  QTest::addColumn<int>("streams");
  QTest::addColumn<bool>("shown");
  // Only streaming with at least one stream shows the card; either condition alone leaves it
  // hidden.
  QTest::newRow("idle") << false << 0 << false;
  QTest::newRow("streaming without streams") << true << 0 << false;
  QTest::newRow("streams but not streaming") << false << 2 << false;
  QTest::newRow("streaming one stream") << true << 1 << true;
}

void DashboardViewTest::statisticsCardNeedsStreamingAndStreams() {
  QFETCH(bool, streaming);
  QFETCH(int, streams);
  QFETCH(bool, shown);
  FakeCore core;
  DashboardView page(core.model());
  if (streaming) core.state().streamingChanged(true);
  core.state().setActiveStreamCount(streams);
  QCOMPARE(::shown(page, "statisticsCard"), shown);
}

void DashboardViewTest::linkLineFollowsTheReports() {
  FakeCore core;
  DashboardView page(core.model());
  core.state().streamingChanged(true);
  core.state().setActiveStreamCount(1);
  QVERIFY(!shown(page, "linkLine"));

  // 7600000 bit/s shows as 7.6 Mbit/s and 6000000 of 20000000 as 6.0 of 20; the values also land
  // in stats as linkBitrate and videoBitrateLimit.
  core.state().linkMeasured(LinkReport{.clientAddress = "192.168.1.20",
                                       .linkBitsPerSecond = 7600000,
                                       .videoBitsPerSecond = 6000000,
                                       .targetBitsPerSecond = 20000000});
  // The statistics arrive coalesced.
  QTRY_VERIFY(shown(page, "linkLine"));
  QCOMPARE(text(page, "linkLine"), QString::fromUtf8("Link 7.6 Mbit/s · video 6.0 of 20 Mbit/s"));
  QCOMPARE(core.state().stats().linkBitrate, std::uint64_t{7600000});
  QCOMPARE(core.state().stats().videoBitrateLimit, std::uint64_t{6000000});

  // Another stream starting resets the statistics, not the client's link.
  core.state().statisticsReset();
  QCOMPARE(core.state().stats().linkBitrate, std::uint64_t{7600000});
  QCOMPARE(core.state().stats().videoBitrateLimit, std::uint64_t{6000000});

  // nullopt sets both figures back to 0 and hides the line once the coalesced update arrives.
  core.state().linkMeasured(std::nullopt);
  QTRY_VERIFY(!shown(page, "linkLine"));
  QCOMPARE(core.state().stats().linkBitrate, std::uint64_t{0});
  QCOMPARE(core.state().stats().videoBitrateLimit, std::uint64_t{0});
}

void DashboardViewTest::connectionCard_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<int>("streams");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QString>("streamText");
  // An empty address stands for no client: it is passed as nullopt, the dot stays off, and the
  // title and port line of the waiting state show.
  QTest::newRow("waiting") << QString() << 0
                           << QStringList{"Waiting for connection", "Ports: WS 9876 | Video 9944"}
                           << QString();
  QTest::newRow("one stream") << "192.168.1.20" << 1
                              << QStringList{"Client Connected", "192.168.1.20"}
                              << "1 active stream";
  // The stream row appears only when streams > 0, with singular and plural wording.
  QTest::newRow("three streams") << "192.168.1.20" << 3
                                 << QStringList{"Client Connected", "192.168.1.20"}
                                 << "3 active streams";
}

void DashboardViewTest::connectionCard() {
  QFETCH(QString, address);
  QFETCH(int, streams);
  QFETCH(QStringList, lines);
  QFETCH(QString, streamText);
  FakeCore core;
  DashboardView page(core.model());
  core.state().setConnectedClient(address.isEmpty() ? std::nullopt
                                                    : std::optional(address.toStdString()));
  core.state().setActiveStreamCount(streams);

  QCOMPARE((QStringList{text(page, "clientTitle"), text(page, "clientDetail")}), lines);
  QCOMPARE(child<StatusDot>(page, "clientDot")->isOn(), !address.isEmpty());
  QCOMPARE(shown(page, "streamCountRow"), streams > 0);
  if (streams > 0) QCOMPARE(text(page, "streamCountLabel"), streamText);
}

void DashboardViewTest::systemCard() {
  FakeCore core;
  DashboardView page(core.model());
  // The GPU and IP are compared with what the state reports rather than with literals, so the test
  // does not depend on the machine it runs on.
  QCOMPARE(text(page, "encoderValue"), QString("x264"));
  QCOMPARE(text(page, "gpuValue"), QString::fromStdString(core.state().gpuName()));
  QCOMPARE(text(page, "ipValue"), QString::fromStdString(AppState::localIPAddress()));
}

void DashboardViewTest::windowListCard_data() {
  QTest::addColumn<bool>("canCapture");
  QTest::addColumn<bool>("loading");
  QTest::addColumn<int>("windows");
  QTest::addColumn<QString>("shownPart");
  // Without capture permission the prompt shows even though a list of two windows is still held.
  QTest::newRow("no permission, older list held") << false << false << 2 << "permissionPrompt";
  QTest::newRow("loading") << true << true << 2 << "scanningRow";
  QTest::newRow("empty") << true << false << 0 << "emptyLabel";
  QTest::newRow("list") << true << false << 2 << "windowRows";
}

void DashboardViewTest::windowListCard() {
  QFETCH(bool, canCapture);
  QFETCH(bool, loading);
  QFETCH(int, windows);
  QFETCH(QString, shownPart);
  FakeCore core;
  setCapture(core, canCapture);
  DashboardView page(core.model());
  setWindows(core, windows, 20);
  // No main executor runs in this test: the refresh stays loading.
  if (loading) core.state().refreshWindowList();

  // Exactly one of the four parts is visible in each row.
  for (const char* part : {"permissionPrompt", "scanningRow", "emptyLabel", "windowRows"}) {
    QCOMPARE(shown(page, part), shownPart == part);
  }
  // Refresh is enabled only with permission and no refresh in progress.
  QCOMPARE(child<QAbstractButton>(page, "refreshWindows")->isEnabled(), canCapture && !loading);
  if (shownPart != "windowRows") return;
  QCOMPARE(labelTexts(page, "windowTitle"), QStringList({"First", "Second"}));
  // The first row's detail joins two fields with a bullet.
  QCOMPARE(labelTexts(page, "windowDetail").first(), QString::fromUtf8("Editor \u2022 1280x800"));
}

int runDashboardViewTest(int argc, char** argv) {
  // Returns qExec's result, which is nonzero when any slot failed.
  DashboardViewTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dashboard_view_test.moc"
