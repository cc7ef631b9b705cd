/*
 * Checks the streaming settings section, the Video tab and the settings window against a fake
 * core's settings: preset detection when a view appears, what the preset segments, slider,
 * frame-rate buttons and switches write, how the bitrate fields refuse out-of-range entries, and
 * how two views on one model keep in step. Writes are checked both through core.settings() and by
 * reloading OrvalithSettings from core.settingsPath(), so each accepted change must reach the
 * stored file. The helpers read the view as a user sees it: which preset segment is checked, which
 * rate buttons are tinted, and what typing into a field and pressing Return does.
 */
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
#include <memory>

#include "fake_core.h"
#include "ui/settings_window.h"
#include "ui/streaming_settings_view.h"
#include "ui/video_settings_tab.h"
#include "ui_test_suites.h"

using namespace orvalith;

namespace {

// The preset segment that is checked, by its label; empty when none is.
QString checkedPreset(QWidget& view) {
  // Any push button whose object name starts with "preset" counts as a segment; the first checked
  // one gives its label.
  for (auto* segment : view.findChildren<QPushButton*>()) {
    if (segment->objectName().startsWith("preset") && segment->isChecked()) return segment->text();
  }
  return {};
}

// The frame-rate buttons carrying the accent tint.
QStringList tintedRates(QWidget& view) {
  QStringList rates;
  for (const char* name : {"fps60", "fps72", "fps90", "fps120"}) {
    // The tint is read from the "selected" property rather than the checked state.
    if (child<QPushButton>(view, name)->property("selected").toBool()) rates << name;
  }
  return rates;
}

// Replaces a field's text as a user would and commits it with Return.
void type(QLineEdit* field, const QString& text) {
  // Select-all then Backspace clears the old text first, so the typed text replaces it instead of
  // joining it.
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
  // Return commits the entry; the fields check and store on commit, and the bitrate tests depend
  // on it.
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
  void bitrateFieldsRefuseWhatIsOutOfRange_data();
  void bitrateFieldsRefuseWhatIsOutOfRange();
  void videoTabRoundTrip();
  void videoTabFrameRatePicker();
  void adaptiveSwitchNamesTheTargetAnUpperLimit();
  void settingsWindowTabs();
};

// Bitrates are in kbps; Low, Medium, High and Ultra match 10000, 20000, 50000 and 100000 only
// exactly, and any other value is Custom.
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
  // The label shows whole Mbps by integer division, so 10999 reads "10 Mbps" while the preset is
  // still Custom.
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
  // Detection runs when the view is shown, so the bitrate is set before showing.
  view.show();
  QCOMPARE(checkedPreset(view), preset);
  QCOMPARE(child<QLabel>(view, "targetBitrateLabel")->text(), target);
  QCOMPARE(core.settings().targetBitrate(), bitrate);  // appearing writes nothing
}

// After a segment is clicked and the view is reopened, detection runs again on the stored value,
// so choosing Custom at 50000 comes back as High.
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
  // The frame rate and maximum bitrate are set to values other than the defaults so that a preset
  // wrongly touching them would show in the checks below.
  core.settings().setTargetFps(90);
  core.settings().setMaxBitrate(120000);
  StreamingSettingsView view(core.model());
  view.show();
  child<QPushButton>(view, segment.toLatin1())->click();
  QCOMPARE(core.settings().targetBitrate(), after);
  QCOMPARE(core.settings().targetFps(), 90u);
  QCOMPARE(core.settings().maxBitrate(), 120000u);
  // Hiding and showing again runs preset detection anew.
  view.hide();
  view.show();
  QCOMPARE(checkedPreset(view), reopened);
}

void SettingsViewsTest::sliderStoresStepsAndSelectsPreset() {
  FakeCore core;
  StreamingSettingsView view(core.model());
  view.show();
  auto* slider = child<QSlider>(view, "bitrateSlider");
  // The slider counts in steps of 1000 kbps, so its range 5 to 150 stands for 5000 to 150000 kbps.
  QCOMPARE(slider->minimum() * 1000, 5000);
  QCOMPARE(slider->maximum() * 1000, 150000);

  struct Step {
    int kbps;
    const char* preset;
  };
  // Each step moves the slider and checks that the setting, the checked preset, the label and the
  // stored file all follow; 49000 and 150000 fall between presets, 50000 and 100000 land on High
  // and Ultra.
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
  // 75 is offered by no button, so none is tinted at first.
  core.settings().setTargetFps(75);  // no button offers it
  StreamingSettingsView view(core.model());
  view.show();
  QCOMPARE(tintedRates(view), QStringList());
  const QStringList texts = {
      child<QPushButton>(view, "fps60")->text(), child<QPushButton>(view, "fps72")->text(),
      child<QPushButton>(view, "fps90")->text(), child<QPushButton>(view, "fps120")->text()};
  QCOMPARE(texts, QStringList({"60 Hz", "72 Hz", "90 Hz", "120 Hz"}));

  // Each click stores that rate and leaves exactly that one button tinted.
  for (auto [name, fps] :
       {std::pair{"fps90", 90u}, std::pair{"fps120", 120u}, std::pair{"fps60", 60u}}) {
    child<QPushButton>(view, name)->click();
    QCOMPARE(core.settings().targetFps(), fps);
    QCOMPARE(tintedRates(view), QStringList({name}));
  }
  // The preset is the one detected from the default target bitrate, unchanged by the rate clicks.
  QCOMPARE(checkedPreset(view), QString("Medium"));  // the rate leaves the preset alone
  core.settings().setTargetFps(72);                  // from elsewhere (the settings window)
  QCOMPARE(tintedRates(view), QStringList({"fps72"}));
}

void SettingsViewsTest::sharpeningSwitchHidesStrengthAndKeepsIt() {
  FakeCore core;
  // The strength is set while sharpening is off, so the row starts hidden and first shows 0.4 when
  // switched on.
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
  // The slider counts tenths, so 9 stores 0.9.
  child<QSlider>(view, "sharpnessSlider")->setValue(9);
  QCOMPARE(core.settings().sharpness(), 0.9f);
  QCOMPARE(child<QLabel>(view, "sharpnessLabel")->text(), QString("0.9"));

  // Switching sharpening off hides the row but keeps the strength last set.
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

void SettingsViewsTest::bitrateFieldsRefuseWhatIsOutOfRange_data() {
  QTest::addColumn<bool>("settingsWindow");  // the Video tab, or the streaming section
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  // The core starts with a target of 20000 and a maximum of 50000; a refused entry leaves both as
  // they were.
  QTest::addColumn<uint>("target");  // stored afterwards; before, 20000 and 50000
  QTest::addColumn<uint>("max");
  QTest::addColumn<QString>("hint");  // empty: none shown
  // Hints are built with QLocale so their digit grouping matches what the view shows in this
  // locale.
  const QString anyTarget = "Enter " + QLocale().toString(1000) + "–" + QLocale().toString(500000);
  // The maximum's lower bound is the current target, 20000, not the target's own minimum.
  const QString maxAboveTarget =
      "Enter " + QLocale().toString(20000) + "–" + QLocale().toString(500000);
  const QString target = "targetBitrateField";
  const QString max = "maxBitrateField";
  QTest::newRow("target in range") << true << target << "30000" << 30000u << 50000u << "";
  QTest::newRow("target lowest") << true << target << "1000" << 1000u << 50000u << "";
  // A target above the maximum is taken and raises the maximum to match: 80000 gives a maximum of
  // 80000.
  QTest::newRow("target above max raises it")
      << true << target << "80000" << 80000u << 80000u << "";
  QTest::newRow("target 0") << true << target << "0" << 20000u << 50000u << anyTarget;
  QTest::newRow("target negative") << true << target << "-5" << 20000u << 50000u << anyTarget;
  QTest::newRow("target too high") << true << target << "500001" << 20000u << 50000u << anyTarget;
  // 4294997296 is 2^32 + 30000, so a value cut to 32 bits would become an in-range 30000; it must
  // be refused instead.
  QTest::newRow("target past 32 bits")
      << true << target << "4294997296" << 20000u << 50000u << anyTarget;
  QTest::newRow("target not a number") << true << target << "fast" << 20000u << 50000u << anyTarget;
  QTest::newRow("max in range") << true << max << "500000" << 20000u << 500000u << "";
  QTest::newRow("max below target") << true << max << "8000" << 20000u << 50000u << maxAboveTarget;
  QTest::newRow("streaming max below target")
      << false << max << "19999" << 20000u << 50000u << maxAboveTarget;
  // The streaming section checks its own maximum field the same way as the Video tab.
  QTest::newRow("streaming max huge")
      << false << max << "99999999999999999999" << 20000u << 50000u << maxAboveTarget;
  QTest::newRow("streaming max in range") << false << max << "60000" << 20000u << 60000u << "";
}

void SettingsViewsTest::bitrateFieldsRefuseWhatIsOutOfRange() {
  QFETCH(bool, settingsWindow);
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(uint, target);
  QFETCH(uint, max);
  QFETCH(QString, hint);
  FakeCore core;
  // Held as a QWidget so the same checks run on the tab and on the streaming section.
  std::unique_ptr<QWidget> view;
  if (settingsWindow) {
    view = std::make_unique<VideoSettingsTab>(core.model());
  } else {
    view = std::make_unique<StreamingSettingsView>(core.model());
  }
  view->show();
  auto* edit = child<QLineEdit>(*view, field.toLatin1());
  // Each field's hint label is named after the field with "Hint" added.
  auto* hintLabel = child<QLabel>(*view, (field + "Hint").toLatin1());
  type(edit, text);
  QCOMPARE(core.settings().targetBitrate(), target);
  QCOMPARE(core.settings().maxBitrate(), max);
  const OrvalithSettings reloaded(core.settingsPath());
  QCOMPARE(reloaded.targetBitrate(), target);
  QCOMPARE(reloaded.maxBitrate(), max);
  // The field shows what is stored; the hint says what it takes.
  QCOMPARE(edit->text(), QLocale().toString(field == "maxBitrateField" ? max : target));
  QCOMPARE(hintLabel->isVisible(), !hint.isEmpty());
  if (!hint.isEmpty()) QCOMPARE(hintLabel->text(), hint);

  // An accepted entry takes the hint away.
  if (!hint.isEmpty()) {
    // 100000 is accepted by either field; typed into the target it exceeds the maximum of 50000
    // and raises it.
    type(edit, "100000");
    QVERIFY(!hintLabel->isVisible());
    QCOMPARE(edit->text(), QLocale().toString(100000));
  }
}

void SettingsViewsTest::videoTabRoundTrip() {
  FakeCore core;
  // Both views are built on one model, so a change made through either shows in the other.
  StreamingSettingsView streaming(core.model());
  streaming.show();
  VideoSettingsTab tab(core.model());
  tab.show();
  type(child<QLineEdit>(tab, "targetBitrateField"), "30000");
  QCOMPARE(core.settings().targetBitrate(), 30000u);
  QCOMPARE(OrvalithSettings(core.settingsPath()).targetBitrate(), 30000u);
  // The streaming section follows at once and detects the preset when it next appears.
  QCOMPARE(child<QLabel>(streaming, "targetBitrateLabel")->text(), QString("30 Mbps"));
  // The label followed at once, but the preset is detected only on reappearing, so the section is
  // hidden and shown again.
  streaming.hide();
  streaming.show();
  QCOMPARE(checkedPreset(streaming), QString("Custom"));

  type(child<QLineEdit>(tab, "maxBitrateField"), "60000");
  // Text that is not a number is refused, so the stored and shown target stay 30000 while the
  // maximum keeps 60000.
  type(child<QLineEdit>(tab, "targetBitrateField"), "not a number");
  const OrvalithSettings reloaded(core.settingsPath());
  QCOMPARE(reloaded.maxBitrate(), 60000u);
  QCOMPARE(reloaded.targetBitrate(), 30000u);
  // Read back with QLocale because the field shows the number with group separators.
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
  // Four rates are offered, 60 through 120; 75 matches none, so nothing is selected.
  QCOMPARE(picker->count(), 4);
  QCOMPARE(picker->itemText(0), QString("60"));
  QCOMPARE(picker->itemText(3), QString("120"));
  QCOMPARE(picker->currentIndex(), -1);
  // A user's choice arrives as an activation.
  picker->setCurrentIndex(2);
  emit picker->activated(2);
  QCOMPARE(OrvalithSettings(core.settingsPath()).targetFps(), 90u);
  // A change from elsewhere moves the picker to the matching item.
  core.settings().setTargetFps(60);
  QCOMPARE(picker->currentText(), QString("60"));
}

void SettingsViewsTest::adaptiveSwitchNamesTheTargetAnUpperLimit() {
  FakeCore core;
  StreamingSettingsView streaming(core.model());
  VideoSettingsTab tab(core.model());
  // Gathers both switches and both captions; the section's caption says "Target" and the tab's
  // says "Target Bitrate", each adding "(upper limit)" while adaptive bitrate is on.
  const auto state = [&] {
    return QStringList{
        child<QAbstractButton>(streaming, "adaptiveBitrateSwitch")->isChecked() ? "on" : "off",
        child<QLabel>(streaming, "targetBitrateCaption")->text(),
        child<QAbstractButton>(tab, "adaptiveBitrateSwitch")->isChecked() ? "on" : "off",
        child<QLabel>(tab, "targetBitrateCaption")->text()};
  };
  // Adaptive bitrate starts on, so both captions carry the upper-limit note.
  QCOMPARE(state(),
           QStringList({"on", "Target (upper limit)", "on", "Target Bitrate (upper limit)"}));

  // Either switch writes the setting, and both views follow.
  child<QAbstractButton>(tab, "adaptiveBitrateSwitch")->click();
  QVERIFY(!OrvalithSettings(core.settingsPath()).adaptiveBitrate());
  QCOMPARE(state(), QStringList({"off", "Target", "off", "Target Bitrate"}));
  child<QAbstractButton>(streaming, "adaptiveBitrateSwitch")->click();
  QVERIFY(OrvalithSettings(core.settingsPath()).adaptiveBitrate());
  QCOMPARE(state(),
           QStringList({"on", "Target (upper limit)", "on", "Target Bitrate (upper limit)"}));
}

// The settings window has three tabs in the order Video, Network and General, and a size of
// 450x350.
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
  // The tabs are visited General, Network, Video, so each call moves away from the tab before and
  // ends back on Video.
  for (int index :
       {SettingsWindow::kGeneralTab, SettingsWindow::kNetworkTab, SettingsWindow::kVideoTab}) {
    window.showTab(index);
    QCOMPARE(tabs->currentIndex(), index);
  }
}

// Runs this suite with the given arguments and returns QTest's result, non-zero when any test
// fails.
int runSettingsViewsTest(int argc, char** argv) {
  SettingsViewsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_views_test.moc"
