/*
 * Exercises device approval in the views through a FakeCore. A device asking to stream shows as a
 * question in both the menu bar panel and the dashboard. Answering in either view clears the
 * question from both and records the answer in the settings' device lists. A second test checks
 * that the network settings tab lists trusted devices, removes them row by row, and keeps its
 * approval checkbox in step with the settings both ways. All views observe the one `core.model()`,
 * so changes made through `core.state()` or `core.settings()` reach them with no explicit refresh.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "fake_core.h"
#include "ui/dashboard_view.h"
#include "ui/menu_bar_view.h"
#include "ui/network_settings_tab.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// Texts of every label with this object name, in `findChildren` order; there is one label per
// request or device row, so an empty list means no rows are shown.
QStringList texts(QWidget& view, const char* name) {
  QStringList found;
  for (auto* label : view.findChildren<QLabel*>(name)) found << label->text();
  return found;
}

// Clicks the named button of the first row and lets the queued answer run.
void clickFirst(QWidget& view, const char* name) {
  const auto buttons = view.findChildren<QPushButton*>(name);
  // A failing QVERIFY returns from this helper only, so the caller's later checks still run
  // against the unclicked view.
  QVERIFY(!buttons.isEmpty());
  buttons.first()->click();
  // Without this the settings would not yet hold the answer when the caller checks them.
  QCoreApplication::processEvents();
}

}  // namespace

class DeviceApprovalViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void panelAndDashboardAskAndRemember();
  void networkTabListsAndRemovesTrustedDevices();
};

void DeviceApprovalViewsTest::panelAndDashboardAskAndRemember() {
  FakeCore core;
  MenuBarView panel(core.model());
  DashboardView dashboard(core.model());
  // Both views share one model, so each loop below checks that they agree on the same state.
  QWidget* const views[] = {&panel, &dashboard};
  for (QWidget* view : views) {
    // The views are never shown, so visibility is judged relative to the view itself.
    QVERIFY(!child<QWidget>(*view, "deviceRequests")->isVisibleTo(view));
  }
  QCOMPARE(child<QLabel>(dashboard, "trustedValue")->text(), "none trusted");

  core.state().deviceAsked({"192.168.1.20", "Quest", "headset"});
  for (QWidget* view : views) {
    QVERIFY(child<QWidget>(*view, "deviceRequests")->isVisibleTo(view));
    QCOMPARE(texts(*view, "deviceQuestion"),
             QStringList{"Quest (headset) at 192.168.1.20 wants to stream from this computer"});
  }
  // Answering in the panel alone must also clear the dashboard's copy of the question.
  clickFirst(panel, "allowDevice");
  QVERIFY(core.settings().devices().isTrusted("192.168.1.20", "Quest"));
  for (QWidget* view : views) {
    QVERIFY(texts(*view, "deviceQuestion").isEmpty());
    QVERIFY(!child<QWidget>(*view, "deviceRequests")->isVisibleTo(view));
  }
  QCOMPARE(child<QLabel>(dashboard, "trustedValue")->text(), "1 trusted");

  // A refused device is not asked about again, however often it comes back.
  core.state().deviceAsked({"192.168.1.21", "Pico", ""});
  QCOMPARE(texts(dashboard, "deviceQuestion"),
           QStringList{"Pico at 192.168.1.21 wants to stream from this computer"});
  clickFirst(dashboard, "denyDevice");
  core.state().deviceAsked({"192.168.1.21", "Pico", ""});
  for (QWidget* view : views) QVERIFY(texts(*view, "deviceQuestion").isEmpty());
  QVERIFY(!core.settings().devices().isTrusted("192.168.1.21", "Pico"));
  // The refusal is kept as a request marked denied rather than dropped; that is what suppresses
  // the second ask.
  QVERIFY(core.settings().devices().request("192.168.1.21", "Pico")->denied);
}

void DeviceApprovalViewsTest::networkTabListsAndRemovesTrustedDevices() {
  FakeCore core;
  // Seeded before the tab is built, so the tab lists both devices on construction, in insertion
  // order.
  core.settings().updateDevices([](DeviceLists& devices) {
    devices.trusted.push_back({"192.168.1.20", "Quest", "headset", "2026-12-13T10:00:00Z"});
    devices.trusted.push_back({"192.168.1.30", "Pico", "headset", "2026-12-13T11:00:00Z"});
  });
  NetworkSettingsTab tab(core.model());
  QCOMPARE(texts(tab, "trustedDeviceName"),
           QStringList({"Quest (headset) at 192.168.1.20", "Pico (headset) at 192.168.1.30"}));
  QVERIFY(!child<QLabel>(tab, "noTrustedDevices")->isVisibleTo(&tab));

  // Each removal rebuilds the list, so the next `clickFirst` hits the device that remains.
  clickFirst(tab, "removeDevice");
  QVERIFY(!core.settings().devices().isTrusted("192.168.1.20", "Quest"));
  QCOMPARE(texts(tab, "trustedDeviceName"), QStringList{"Pico (headset) at 192.168.1.30"});
  clickFirst(tab, "removeDevice");
  QVERIFY(texts(tab, "trustedDeviceName").isEmpty());
  QVERIFY(child<QLabel>(tab, "noTrustedDevices")->isVisibleTo(&tab));

  auto* requireApproval = child<QCheckBox>(tab, "requireApproval");
  // A fresh settings file requires approval.
  QVERIFY(requireApproval->isChecked());
  requireApproval->click();
  QVERIFY(!core.settings().requireApproval());
  // A change from elsewhere (another process, read again) shows as well.
  core.settings().setRequireApproval(true);
  QVERIFY(requireApproval->isChecked());
}

int runDeviceApprovalViewsTest(int argc, char** argv) {
  DeviceApprovalViewsTest test;
  // Runs every private slot with the given arguments; qExec returns 0 only if no test failed.
  return QTest::qExec(&test, argc, argv);
}

#include "device_approval_views_test.moc"
