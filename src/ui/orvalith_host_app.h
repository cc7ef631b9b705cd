#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <chrono>
#include <memory>

class QSystemTrayIcon;

namespace orvalith {

class AppState;
class AppStateModel;
class MainWindowView;
class MenuBarView;
class SettingsWindow;

// The desktop application around one AppState: the main window, the settings window and the tray
// icon with its panel. Runs on the Qt thread, which is the main executor. Without a system tray
// only the windows are shown and closing the last one quits.
class OrvalithHostApp : public QObject {
  Q_OBJECT

 public:
  explicit OrvalithHostApp(AppState& state, QObject* parent = nullptr);
  ~OrvalithHostApp() override;

  // Shows the main window and, 0.3 s later, brings it to the front.
  void start();

  void showMainWindow();
  void openSettings();
  // Starts stopping every server and stream and leaves the event loop without waiting; `stopped`
  // follows once everything has stopped. Later calls only leave the loop again.
  void quit();
  // Starts the same stop without leaving the loop (when the loop has already ended).
  void stop();
  bool stopFinished() const { return stopFinished_; }

  MainWindowView& mainWindow() { return *mainWindow_; }
  MenuBarView& panel() { return *panel_; }
  SettingsWindow& settingsWindow() { return *settingsWindow_; }

 signals:
  void stopped();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void togglePanel();
  void placePanel();
  void refreshTrayIcon();
  // A device asked to stream for the first time: the tray says so.
  void notifyDeviceRequest();

  static constexpr std::chrono::milliseconds kDeviceNoticeInterval{10000};

  AppState& state_;
  std::unique_ptr<AppStateModel> model_;
  std::unique_ptr<MainWindowView> mainWindow_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
  std::unique_ptr<MenuBarView> panel_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QElapsedTimer lastDeviceNotice_;
  QRect panelAnchor_;  // the tray icon's screen rectangle when the panel was opened
  bool stopStarted_ = false;
  bool stopFinished_ = false;
};

}  // namespace orvalith
