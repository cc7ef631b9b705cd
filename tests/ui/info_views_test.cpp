/*
 * Checks the pages that show host facts and settings, each built on a FakeCore's model. It covers
 * the permission rows on the About and General pages, the system facts both pages show, the audio
 * and input status as streaming toggles, the network tab's port list, and the launch-at-login
 * switch against an autostart entry in a scratch config home. It also checks the desktop entry and
 * the icons. Data-driven slots pair with their `_data` functions so the same checks run on both
 * pages. Input permission is fixed when the FakeCore is constructed, while capture only becomes
 * known once a test calls `checkCapture`.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <fstream>

#include "fake_core.h"
#include "support/host_name.h"
#include "ui/about_view.h"
#include "ui/app_icon.h"
#include "ui/application_setup.h"
#include "ui/audio_settings_view.h"
#include "ui/general_settings_tab.h"
#include "ui/host_facts.h"
#include "ui/info_row.h"
#include "ui/input_settings_view.h"
#include "ui/network_settings_tab.h"
#include "ui/permission_row.h"
#include "ui/status_dot.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// The visible permission buttons ("Grant" or "Check Again") of a page, by row.
QStringList visibleButtons(QWidget& page) {
  // Rows are reported in the fixed order capture then input, so the expected lists in the data
  // rows must follow that order.
  QStringList rows;
  for (const char* name : {"captureRow", "inputRow"}) {
    auto* row = child<PermissionRow>(page, name);
    // isVisibleTo(&page) asks whether the button would be on screen with the page shown, whatever
    // the state of the page's own window.
    if (child<QPushButton>(*row, "permissionButton")->isVisibleTo(&page)) rows << name;
  }
  return rows;
}

// Any kind other than "about" yields the General tab; the data rows use only these two.
std::unique_ptr<QWidget> makePage(const QString& kind, AppStateModel& model) {
  if (kind == "about") return std::make_unique<AboutView>(model);
  return std::make_unique<GeneralSettingsTab>(model);
}

}  // namespace

class InfoViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void permissionRows_data();
  void permissionRows();
  void systemFacts_data();
  void systemFacts();
  void statusFollowsStreaming();
  void networkTabListsThePorts();
  void launchAtLoginSwitchWritesAndRemovesTheEntry();
  void launchAtLoginSwitchKeepsAnEntryEditedByHand();
  void windowsCarryTheDesktopEntrysClassAndIcon();
};

void InfoViewsTest::permissionRows_data() {
  QTest::addColumn<QString>("page");
  QTest::addColumn<bool>("canCapture");
  QTest::addColumn<bool>("canInjectInput");
  QTest::addColumn<QStringList>("buttons");
  QTest::addColumn<QString>("buttonText");
  // Each page gets three rows, and the button caption depends only on the page. The expected list
  // names the rows whose permission is missing.
  for (const QString page : {"about", "general"}) {
    const QString text = page == "about" ? "Grant" : "Check Again";
    // Row names must be bytes, so the page name is turned into a prefix that `+` joins with each
    // literal.
    const QByteArray prefix = page.toLatin1();
    QTest::newRow(prefix + ": both granted") << page << true << true << QStringList{} << text;
    QTest::newRow(prefix + ": none")
        << page << false << false << QStringList{"captureRow", "inputRow"} << text;
    QTest::newRow(prefix + ": capture only")
        << page << true << false << QStringList{"inputRow"} << text;
  }
}

void InfoViewsTest::permissionRows() {
  QFETCH(QString, page);
  QFETCH(bool, canCapture);
  QFETCH(bool, canInjectInput);
  QFETCH(QStringList, buttons);
  QFETCH(QString, buttonText);
  // With `canInjectInput` false, the fake platform reports a reason for missing input injection,
  // so the input row shows its button from the start.
  FakeCore core(canInjectInput);
  auto view = makePage(page, core.model());
  // Shown, so that the `isVisible` check at the end can pass.
  view->show();
  // Capture starts unknown (unavailable) and turns available when the check succeeds.
  QCOMPARE(visibleButtons(*view).contains("captureRow"), true);
  // A query error makes the capture check fail; without one, the fake service's query succeeds.
  if (!canCapture) {
    core.capture().setQueryError(
        CaptureError(CaptureError::Code::missingExtension, "Composite is missing"));
  }
  core.checkCapture();
  QCOMPARE(visibleButtons(*view), buttons);
  for (const char* name : {"captureRow", "inputRow"}) {
    auto* row = child<PermissionRow>(*view, name);
    QCOMPARE(child<QPushButton>(*row, "permissionButton")->text(), buttonText);
    // The icon's "granted" property must be the exact inverse of whether the row's button shows.
    QCOMPARE(child<QLabel>(*row, "permissionIcon")->property("granted").toBool(),
             !buttons.contains(name));
  }
  if (!canCapture) {
    // The failing check's message becomes the capture row's tooltip.
    QCOMPARE(child<PermissionRow>(*view, "captureRow")->toolTip(), QString("Composite is missing"));
  }
  // The recheck button shows on both pages whatever the permissions are.
  QVERIFY(child<QPushButton>(*view, "recheckButton")->isVisible());
}

void InfoViewsTest::systemFacts_data() {
  QTest::addColumn<QString>("page");
  QTest::newRow("about") << "about";
  QTest::newRow("general") << "general";
}

void InfoViewsTest::systemFacts() {
  QFETCH(QString, page);
  FakeCore core;
  auto view = makePage(page, core.model());
  view->show();
  // Gathers the text of every label at any depth, so each fact is found whichever label holds it.
  const QStringList texts = [&] {
    QStringList all;
    for (auto* label : view->findChildren<QLabel*>()) all << label->text();
    return all;
  }();
  // The GPU name comes from the state and the encoder type from the FakeCore's platform.
  QVERIFY(texts.contains(QString::fromStdString(core.state().gpuName())));
  QVERIFY(texts.contains("x264"));
  // The name a headset is sent in the welcome, so that the user recognises the host.
  QVERIFY(texts.contains(QString::fromStdString(hostName())));
  // Guards the check above: an empty host name would match any empty label.
  QVERIFY(!hostName().empty());
  // The version and the protocol version, shown the same way on both pages.
  QVERIFY(texts.contains("0.1.0"));
  QVERIFY(texts.contains("v1"));
  // Only the About page names the local IP address and the OS, and the OS text includes the kernel
  // version.
  if (page == "about") {
    QCOMPARE(child<QLabel>(*view, "localIPValue")->text(),
             QString::fromStdString(AppState::localIPAddress()));
    QVERIFY(child<QLabel>(*view, "osValue")->text().contains(QSysInfo::kernelVersion()));
  }
  // Nothing on either page names another platform.
  for (const QString& text : texts) {
    // QVERIFY2 prints the offending text on failure; the trailing space stops words that merely
    // begin with those letters from failing the check.
    QVERIFY2(!text.contains("macOS") && !text.contains("Mac "), qPrintable(text));
  }
}

void InfoViewsTest::statusFollowsStreaming() {
  FakeCore core;
  AudioSettingsView audio(core.model());
  InputSettingsView input(core.model());
  audio.show();
  input.show();
  struct Expected {
    bool streaming;
    const char* audioText;
    const char* inputText;
  };
  // Runs off, on, off, so the views must both turn on and turn back to idle.
  for (const Expected expected :
       {Expected{false, "Idle", "Idle"},
        Expected{true, "Capturing system audio", "Listening for input events"},
        Expected{false, "Idle", "Idle"}}) {
    if (expected.streaming) {
      core.state().streamingChanged(true);
    } else {
      core.state().streamingChanged(false);
    }
    QCOMPARE(child<QLabel>(audio, "audioStatusText")->text(), QString(expected.audioText));
    QCOMPARE(child<QLabel>(input, "inputStatusText")->text(), QString(expected.inputText));
    QCOMPARE(child<StatusDot>(audio, "audioStatusDot")->isOn(), expected.streaming);
    QCOMPARE(child<StatusDot>(input, "inputStatusDot")->isOn(), expected.streaming);
    // The input details show only while streaming; `isVisible` is usable because both views were
    // shown.
    QCOMPARE(child<QWidget>(input, "inputDetails")->isVisible(), expected.streaming);
    // Text colour follows the state: the normal text role while streaming, the placeholder role
    // while idle.
    const QPalette::ColorRole role =
        expected.streaming ? QPalette::WindowText : QPalette::PlaceholderText;
    QCOMPARE(child<QLabel>(audio, "audioStatusText")->foregroundRole(), role);
  }
  // Streaming again so the details are filled; their labels come in child order, alternating name
  // and value.
  core.state().streamingChanged(true);
  QStringList details;
  for (auto* label : child<QWidget>(input, "inputDetails")->findChildren<QLabel*>()) {
    details << label->text();
  }
  QCOMPARE(details,
           QStringList({"Protocol", "TCP", "Port", "9946", "Features", "Mouse, Keyboard, Scroll"}));
}

void InfoViewsTest::networkTabListsThePorts() {
  FakeCore core;
  NetworkSettingsTab tab(core.model());
  QStringList values;
  // Values of every info row in creation order; the comparison fixes both the values and their
  // order.
  for (auto* row : tab.findChildren<InfoRow*>()) values << row->value();
  QCOMPARE(values, QStringList({"9876", "9944", "9945", "9946", "9877", "TCP (NoDelay)",
                                "H.264 (AVC)", "Opus 48kHz Stereo"}));
}

namespace {

// Points XDG_CONFIG_HOME at a fresh directory while it lives: the autostart entry lands there.
class ScratchConfigHome {
 public:
  // The old value is saved before it is overwritten. `directory_` is declared first, so it exists
  // before the body reads its path.
  ScratchConfigHome() : saved_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", directory_.path().toLocal8Bit());
  }
  // Puts the saved value back once the scratch directory is no longer needed.
  ~ScratchConfigHome() { qputenv("XDG_CONFIG_HOME", saved_); }
  // Where the autostart code is expected to write its entry below the scratch config home.
  std::filesystem::path entry() const {
    return std::filesystem::path(directory_.path().toStdString()) / "autostart" /
           "orvalith-host.desktop";
  }

 private:
  QTemporaryDir directory_;
  QByteArray saved_;
};

}  // namespace

void InfoViewsTest::launchAtLoginSwitchWritesAndRemovesTheEntry() {
  // Declared before the core and the tab, so the variable points at the scratch directory for
  // their whole life and is restored only after both are destroyed.
  const ScratchConfigHome config;
  FakeCore core;
  GeneralSettingsTab tab(core.model());
  tab.show();
  auto* box = child<QCheckBox>(tab, "launchAtLoginSwitch");
  // A fresh config home holds no entry, so the switch starts off.
  QVERIFY(!box->isChecked());

  // Turning the switch on must write the entry, record the setting, and keep the note hidden.
  box->click();
  QVERIFY(std::filesystem::exists(config.entry()));
  QVERIFY(box->isChecked());
  QVERIFY(core.settings().launchAtLogin());
  QVERIFY(!shown(tab, "launchAtLoginNote"));
  // It starts this program: the test's, as a build tree's host would start itself.
  QCOMPARE(core.state().autostart().currentExec(), core.state().autostart().execValue());

  // Turning it off must remove both the file and the setting.
  box->click();
  QVERIFY(!std::filesystem::exists(config.entry()));
  QVERIFY(!box->isChecked());
  QVERIFY(!core.settings().launchAtLogin());

  // The file is the truth: one that appears meanwhile shows when the tab shows again.
  QVERIFY(core.state().setLaunchAtLogin(true).ok());
  tab.hide();
  std::filesystem::remove(config.entry());
  tab.show();
  QVERIFY(!box->isChecked());
  QVERIFY(!core.settings().launchAtLogin());
}

void InfoViewsTest::launchAtLoginSwitchKeepsAnEntryEditedByHand() {
  const ScratchConfigHome config;
  // The autostart directory is created first because ofstream does not create directories.
  std::filesystem::create_directories(config.entry().parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // core reads it.
  std::ofstream(config.entry()) << "[Desktop Entry]\nType=Application\nExec=/opt/other\n"
                                   "Hidden=true\n";
  FakeCore core;
  GeneralSettingsTab tab(core.model());
  tab.show();
  auto* box = child<QCheckBox>(tab, "launchAtLoginSwitch");
  QVERIFY(!box->isChecked());

  // Clicking must not take over an entry that runs another program: the switch stays off and the
  // note names that program.
  box->click();
  QVERIFY(!box->isChecked());
  QVERIFY(shown(tab, "launchAtLoginNote"));
  QVERIFY2(child<QLabel>(tab, "launchAtLoginNote")->text().contains("/opt/other"),
           qPrintable(child<QLabel>(tab, "launchAtLoginNote")->text()));
  // The entry's Exec is reported as written, so the hand-made file was left in place.
  QCOMPARE(core.state().autostart().currentExec(), std::optional<std::string>("/opt/other"));
}

void InfoViewsTest::windowsCarryTheDesktopEntrysClassAndIcon() {
  // Sets up the application-wide names and icon that the comparisons below read.
  configureApplication();
  // X11 desktops match windows to the desktop entry by their class, which Qt takes from the
  // application's name; Wayland compositors by the desktop file name.
  const QSettings entry(QStringLiteral(ORVALITH_SOURCE_DIR "/data/orvalith-host.desktop"),
                        QSettings::IniFormat);
  QCOMPARE(entry.value("Desktop Entry/StartupWMClass").toString(), QApplication::applicationName());
  QCOMPARE(QGuiApplication::desktopFileName(), QString("orvalith-host"));
  QCOMPARE(entry.value("Desktop Entry/Icon").toString(), QString("orvalith-host"));
  // No icon theme here holds it: the copy built into the program serves.
  QVERIFY(!appIcon().pixmap(32, 32).isNull());
  QVERIFY(!QApplication::windowIcon().pixmap(32, 32).isNull());
  QVERIFY(!trayIcon(true).pixmap(22, 22).isNull());
}

// Runs every private slot with the given arguments; qExec returns 0 only if no test failed.
int runInfoViewsTest(int argc, char** argv) {
  InfoViewsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "info_views_test.moc"
