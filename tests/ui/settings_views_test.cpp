#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QtTest>

#include "fake_core.h"
#include "ui/settings_window.h"
#include "ui/streaming_settings_view.h"
#include "ui/video_settings_tab.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// The preset segment that is checked, by its label; empty when none is.
QString checkedPreset(QWidget& view) {
  for (auto* segment : view.findChildren<QPushButton*>()) {
    if (segment->objectName().startsWith("preset") && segment->isChecked()) return segment->text();
  }
  return {};
}

// The frame-rate buttons carrying the accent tint.
QStringList tintedRates(QWidget& view) {
  QStringList rates;
  for (const char* name : {"fps60", "fps72", "fps90", "fps120"}) {
    if (child<QPushButton>(view, name)->property("selected").toBool()) rates << name;
  }
  return rates;
}

// Replaces a field's text as a user would and commits it with Return.
void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

}  // namespace

class SettingsViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void streamingPageDetectsPresetWhenShown_data();
  void streamingPageDetectsPresetWhenShown();
  void presetSetsOnlyTargetBitrate_data();
  void presetSetsOnlyTargetBitrate();
  void sliderStoresStepsAndSelectsPreset();
  void frameRateButtons();
  void sharpeningSwitchHidesStrengthAndKeepsIt();
  void maxBitrateFieldAcceptsNumbersOnly();
  void videoTabRoundTrip();
  void videoTabFrameRatePicker();
  void settingsWindowTabs();
};

void SettingsViewsTest::streamingPageDetectsPresetWhenShown_data() {
  QTest::addColumn<uint>("bitrate");
  QTest::addColumn<QString>("preset");
  QTest::addColumn<QString>("target");
  QTest::newRow("low") << 10000u << "Low"
                       << "10 Mbps";
  QTest::newRow("medium") << 20000u << "Medium"
                          << "20 Mbps";
  QTest::newRow("high") << 50000u << "High"
                        << "50 Mbps";
  QTest::newRow("ultra") << 100000u << "Ultra"
                         << "100 Mbps";
  QTest::newRow("between presets") << 25000u << "Custom"
                                   << "25 Mbps";
  QTest::newRow("integer division") << 10999u << "Custom"
                                    << "10 Mbps";
  QTest::newRow("off by one") << 50001u << "Custom"
                              << "50 Mbps";
}

void SettingsViewsTest::streamingPageDetectsPresetWhenShown() {
  QFETCH(uint, bitrate);
  QFETCH(QString, preset);
  QFETCH(QString, target);
  FakeCore core;
  core.settings().setTargetBitrate(bitrate);
  StreamingSettingsView view(core.model());
  view.show();
  QCOMPARE(checkedPreset(view), preset);
  QCOMPARE(child<QLabel>(view, "targetBitrateLabel")->text(), target);
  QCOMPARE(core.settings().targetBitrate(), bitrate);  // appearing writes nothing
}

void SettingsViewsTest::presetSetsOnlyTargetBitrate_data() {
  QTest::addColumn<uint>("before");
  QTest::addColumn<QString>("segment");
  QTest::addColumn<uint>("after");
  QTest::addColumn<QString>("reopened");
  QTest::newRow("ultra") << 20000u << "presetUltra" << 100000u << "Ultra";
  QTest::newRow("low from custom") << 33000u << "presetLow" << 10000u << "Low";
  QTest::newRow("custom keeps a preset value") << 50000u << "presetCustom" << 50000u << "High";
  QTest::newRow("custom keeps any value") << 33000u << "presetCustom" << 33000u << "Custom";
}

void SettingsViewsTest::presetSetsOnlyTargetBitrate() {
  QFETCH(uint, before);
  QFETCH(QString, segment);
  QFETCH(uint, after);
  QFETCH(QString, reopened);
  FakeCore core;
  core.settings().setTargetBitrate(before);
  core.settings().setTargetFps(90);
  core.settings().setMaxBitrate(12345);
  StreamingSettingsView view(core.model());
  view.show();
  child<QPushButton>(view, segment.toLatin1())->click();
  QCOMPARE(core.settings().targetBitrate(), after);
  QCOMPARE(core.settings().targetFps(), 90u);
  QCOMPARE(core.settings().maxBitrate(), 12345u);
  view.hide();
  view.show();
  QCOMPARE(checkedPreset(view), reopened);
}

void SettingsViewsTest::sliderStoresStepsAndSelectsPreset() {
  FakeCore core;
  StreamingSettingsView view(core.model());
  view.show();
  auto* slider = child<QSlider>(view, "bitrateSlider");
  QCOMPARE(slider->minimum() * 1000, 5000);
  QCOMPARE(slider->maximum() * 1000, 150000);

  struct Step {
    int kbps;
    const char* preset;
  };
  for (const Step step : {Step{49000, "Custom"}, Step{50000, "High"}, Step{5000, "Custom"},
                          Step{100000, "Ultra"}, Step{150000, "Custom"}}) {
    slider->setValue(step.kbps / 1000);
    QCOMPARE(core.settings().targetBitrate(), static_cast<std::uint32_t>(step.kbps));
    QCOMPARE(checkedPreset(view), QString(step.preset));
    QCOMPARE(child<QLabel>(view, "targetBitrateLabel")->text(),
             QStringLiteral("%1 Mbps").arg(step.kbps / 1000));
    QCOMPARE(OrvalithSettings(core.settingsPath()).targetBitrate(),
             static_cast<std::uint32_t>(step.kbps));
  }
  // The keyboard moves it one step of 1000 kbps.
  slider->setValue(49);
  QTest::keyClick(slider, Qt::Key_Right);
  QCOMPARE(core.settings().targetBitrate(), 50000u);
  QCOMPARE(checkedPreset(view), QString("High"));
}

void SettingsViewsTest::frameRateButtons() {
  FakeCore core;
  core.settings().setTargetFps(75);  // no button offers it
  StreamingSettingsView view(core.model());
  view.show();
  QCOMPARE(tintedRates(view), QStringList());
  const QStringList texts = {
      child<QPushButton>(view, "fps60")->text(), child<QPushButton>(view, "fps72")->text(),
      child<QPushButton>(view, "fps90")->text(), child<QPushButton>(view, "fps120")->text()};
  QCOMPARE(texts, QStringList({"60 Hz", "72 Hz", "90 Hz", "120 Hz"}));

  for (auto [name, fps] :
       {std::pair{"fps90", 90u}, std::pair{"fps120", 120u}, std::pair{"fps60", 60u}}) {
    child<QPushButton>(view, name)->click();
    QCOMPARE(core.settings().targetFps(), fps);
    QCOMPARE(tintedRates(view), QStringList({name}));
  }
  QCOMPARE(checkedPreset(view), QString("Medium"));  // the rate leaves the preset alone
  core.settings().setTargetFps(72);                  // from elsewhere (the settings window)
  QCOMPARE(tintedRates(view), QStringList({"fps72"}));
}

void SettingsViewsTest::sharpeningSwitchHidesStrengthAndKeepsIt() {
  FakeCore core;
  core.settings().setSharpness(0.4f);
  StreamingSettingsView view(core.model());
  view.show();
  auto* sharpening = child<QCheckBox>(view, "sharpeningSwitch");
  auto* row = child<QWidget>(view, "sharpnessRow");
  QVERIFY(!sharpening->isChecked());
  QVERIFY(!row->isVisible());

  sharpening->click();
  QVERIFY(core.settings().sharpeningEnabled());
  QVERIFY(row->isVisible());
  QCOMPARE(child<QLabel>(view, "sharpnessLabel")->text(), QString("0.4"));
  child<QSlider>(view, "sharpnessSlider")->setValue(9);
  QCOMPARE(core.settings().sharpness(), 0.9f);
  QCOMPARE(child<QLabel>(view, "sharpnessLabel")->text(), QString("0.9"));

  sharpening->click();
  QVERIFY(!core.settings().sharpeningEnabled());
  QVERIFY(!row->isVisible());
  QCOMPARE(core.settings().sharpness(), 0.9f);

  // The two other switches write their own setting and nothing else.
  child<QCheckBox>(view, "vsyncSwitch")->click();
  child<QCheckBox>(view, "fullRangeSwitch")->click();
  const OrvalithSettings reloaded(core.settingsPath());
  QVERIFY(!reloaded.vsyncEnabled());
  QVERIFY(!reloaded.fullRangeColor());
  QVERIFY(!reloaded.sharpeningEnabled());
  QCOMPARE(reloaded.sharpness(), 0.9f);
}

void SettingsViewsTest::maxBitrateFieldAcceptsNumbersOnly() {
  FakeCore core;
  core.settings().setTargetBitrate(50000);
  StreamingSettingsView view(core.model());
  view.show();
  auto* field = child<QLineEdit>(view, "maxBitrateField");
  type(field, "8000");  // below the target: accepted as typed
  QCOMPARE(core.settings().maxBitrate(), 8000u);
  type(field, "fast");
  QCOMPARE(core.settings().maxBitrate(), 8000u);
  QCOMPARE(QLocale().toUInt(field->text()), 8000u);
  QCOMPARE(checkedPreset(view), QString("High"));
}

void SettingsViewsTest::videoTabRoundTrip() {
  FakeCore core;
  StreamingSettingsView streaming(core.model());
  streaming.show();
  VideoSettingsTab tab(core.model());
  tab.show();
  type(child<QLineEdit>(tab, "targetBitrateField"), "30000");
  QCOMPARE(core.settings().targetBitrate(), 30000u);
  QCOMPARE(OrvalithSettings(core.settingsPath()).targetBitrate(), 30000u);
  // The streaming section follows at once and detects the preset when it next appears.
  QCOMPARE(child<QLabel>(streaming, "targetBitrateLabel")->text(), QString("30 Mbps"));
  streaming.hide();
  streaming.show();
  QCOMPARE(checkedPreset(streaming), QString("Custom"));

  type(child<QLineEdit>(tab, "maxBitrateField"), "60000");
  type(child<QLineEdit>(tab, "targetBitrateField"), "not a number");
  const OrvalithSettings reloaded(core.settingsPath());
  QCOMPARE(reloaded.maxBitrate(), 60000u);
  QCOMPARE(reloaded.targetBitrate(), 30000u);
  QCOMPARE(QLocale().toUInt(child<QLineEdit>(tab, "targetBitrateField")->text()), 30000u);

  // A change made elsewhere shows in the tab.
  child<QPushButton>(streaming, "presetUltra")->click();
  QCOMPARE(QLocale().toUInt(child<QLineEdit>(tab, "targetBitrateField")->text()), 100000u);
}

void SettingsViewsTest::videoTabFrameRatePicker() {
  FakeCore core;
  core.settings().setTargetFps(75);
  VideoSettingsTab tab(core.model());
  tab.show();
  auto* picker = child<QComboBox>(tab, "fpsPicker");
  QCOMPARE(picker->count(), 4);
  QCOMPARE(picker->itemText(0), QString("60"));
  QCOMPARE(picker->itemText(3), QString("120"));
  QCOMPARE(picker->currentIndex(), -1);
  // A user's choice arrives as an activation.
  picker->setCurrentIndex(2);
  emit picker->activated(2);
  QCOMPARE(OrvalithSettings(core.settingsPath()).targetFps(), 90u);
  core.settings().setTargetFps(60);
  QCOMPARE(picker->currentText(), QString("60"));
}

void SettingsViewsTest::settingsWindowTabs() {
  FakeCore core;
  SettingsWindow window(core.model());
  window.show();
  auto* tabs = child<QTabWidget>(window, "settingsTabs");
  QCOMPARE(tabs->count(), 3);
  QCOMPARE(tabs->tabText(0), QString("Video"));
  QCOMPARE(tabs->tabText(1), QString("Network"));
  QCOMPARE(tabs->tabText(2), QString("General"));
  QCOMPARE(window.size(), QSize(450, 350));
  for (int index :
       {SettingsWindow::kGeneralTab, SettingsWindow::kNetworkTab, SettingsWindow::kVideoTab}) {
    window.showTab(index);
    QCOMPARE(tabs->currentIndex(), index);
  }
}

int runSettingsViewsTest(int argc, char** argv) {
  SettingsViewsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_views_test.moc"
