/*
 * Ties one AppState to the desktop. It creates the model and the three views that share it, and
 * turns the panel's signals into window actions. When a system tray exists, it also runs the tray
 * icon: clicks toggle the panel beside the icon, the icon image follows isStreaming, and device
 * requests raise rate-limited tray messages. Shutdown goes through stop, which runs
 * AppState::stopAll once as a coroutine on the main-thread executor and emits stopped when it has
 * finished.
 */
#include "ui/orvalith_host_app.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app_state.h"
#include "support/logger.h"
#include "support/main_thread.h"
#include "ui/app_icon.h"
#include "ui/app_state_model.h"
#include "ui/main_window_view.h"
#include "ui/menu_bar_view.h"
#include "ui/settings_window.h"

namespace orvalith {

namespace {

// Delay before start raises the first visible main window.
constexpr int kRaiseDelayMs = 300;

// A minimised window is restored first; it is then shown, raised and given focus.
void bringForward(QWidget& window) {
  if (window.isMinimized()) window.showNormal();
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

// Members are built in declaration order, so the model exists before the three views that take
// *model_. They are destroyed in reverse order, so the views go before the model.
OrvalithHostApp::OrvalithHostApp(AppState& state, QObject* parent)
    : QObject(parent),
      state_(state),
      model_(std::make_unique<AppStateModel>(state)),
      mainWindow_(std::make_unique<MainWindowView>(*model_)),
      settingsWindow_(std::make_unique<SettingsWindow>(*model_)),
      panel_(std::make_unique<MenuBarView>(*model_)) {
  connect(panel_.get(), &MenuBarView::showMainWindowRequested, this, [this] {
    panel_->hide();
    showMainWindow();
  });
  connect(panel_.get(), &MenuBarView::openSettingsRequested, this, [this] {
    panel_->hide();
    openSettings();
  });
  connect(panel_.get(), &MenuBarView::quitRequested, this, &OrvalithHostApp::quit);
  // The filter lets a panel resize move it back beside the icon.
  panel_->installEventFilter(this);

  // Without a tray, tray_ stays null and the tray-icon and device-notice connections below are
  // never made.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    logger().warning("System tray unavailable; running with the main window only");
    QApplication::setQuitOnLastWindowClosed(true);
    return;
  }
  // The tray keeps the application alive with every window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setToolTip(MainWindowView::kTitle);
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // A click (Trigger) and a context-menu request (Context) both toggle the panel.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
              togglePanel();
            }
          });
  connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
    // The check keeps a notification click from closing a panel that is already open.
    if (!panel_->isVisible()) togglePanel();
  });
  connect(model_.get(), &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::isStreaming) refreshTrayIcon();
    if (field == AppStateField::deviceAsked) notifyDeviceRequest();
  });
  refreshTrayIcon();
}

OrvalithHostApp::~OrvalithHostApp() = default;

void OrvalithHostApp::notifyDeviceRequest() {
  const auto waiting = model_->state().deviceApproval().waiting();
  if (waiting.empty()) return;
  // One message for a burst of devices: the panel lists them all.
  if (lastDeviceNotice_.isValid() && lastDeviceNotice_.elapsed() < kDeviceNoticeInterval.count()) {
    return;
  }
  lastDeviceNotice_.start();
  // Notification servers read markup: the device's own name must not become any.
  const QString question = QString::fromStdString(approvalQuestion(waiting.back()));
  tray_->showMessage("Approve a new device?",
                     question.toHtmlEscaped() + ". Answer in the Orvalith Host panel.",
                     QSystemTrayIcon::Information);
}

void OrvalithHostApp::start() {
  if (tray_) {
    tray_->show();
    logger().info("Tray icon shown");
  }
  mainWindow_->show();
  // The window manager may map the window behind others; bring the first "Orvalith Host"
  // window forward once the desktop has settled.
  QTimer::singleShot(kRaiseDelayMs, this, [] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->windowTitle() != MainWindowView::kTitle || !window->isVisible()) continue;
      window->raise();
      window->activateWindow();
      return;
    }
  });
}

void OrvalithHostApp::showMainWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The first top-level widget named "main" or titled kTitle is brought forward. If none
    // matches, nothing happens.
    if (window->objectName() == "main" || window->windowTitle() == MainWindowView::kTitle) {
      bringForward(*window);
      return;
    }
  }
}

void OrvalithHostApp::openSettings() { bringForward(*settingsWindow_); }

void OrvalithHostApp::quit() {
  // Stopping is started before the windows hide and the loop exits; it does not wait for the stop
  // to finish.
  stop();
  panel_->hide();
  mainWindow_->hide();
  settingsWindow_->hide();
  QApplication::quit();
}

void OrvalithHostApp::stop() {
  // The flag makes the stop run only once however many times quit or stop is called.
  if (stopStarted_) return;
  stopStarted_ = true;
  asio::co_spawn(
      MainThread::executor(),
      [this]() -> asio::awaitable<void> {
        co_await state_.stopAll();
        stopFinished_ = true;
        emit stopped();
      },
      asio::detached);
}

void OrvalithHostApp::togglePanel() {
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  // The anchor falls back to a 1×1 rectangle at the cursor when there is no tray or the tray
  // reports an invalid geometry.
  panelAnchor_ = tray_ ? tray_->geometry() : QRect();
  if (!panelAnchor_.isValid()) panelAnchor_ = QRect(QCursor::pos(), QSize(1, 1));
  // The panel is sized before placing so placePanel works with its final height.
  panel_->adjustSize();
  placePanel();
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void OrvalithHostApp::placePanel() {
  // For example, take an anchor centred at (1900, 1060) with top 1050, an available area from (0,
  // 0) to (1919, 1039), and a 320×400 panel. Then x = 1740, clamped to 1599. The anchor is below
  // the area's centre, so y = 1050 − 400 − 4 = 646, clamped to 639.
  const QSize size = panel_->size();
  QScreen* screen = QGuiApplication::screenAt(panelAnchor_.center());
  // With no screen at the anchor, the area is the panel's own size at the origin.
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
  // Beside the icon: above it on a bottom panel, below it on a top one, inside the screen.
  int x = panelAnchor_.center().x() - size.width() / 2;
  int y = panelAnchor_.center().y() > area.center().y() ? panelAnchor_.top() - size.height() - 4
                                                        : panelAnchor_.bottom() + 4;
  // max keeps the upper bound at least the lower one when the panel is wider or taller than the
  // area, as std::clamp requires.
  x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
  y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
  panel_->move(x, y);
}

bool OrvalithHostApp::eventFilter(QObject* watched, QEvent* event) {
  // The panel grows and shrinks with what it shows; it stays beside the icon.
  if (watched == panel_.get() && event->type() == QEvent::Resize && panel_->isVisible()) {
    placePanel();
  }
  // Every event continues to its normal handling; the filter never consumes one.
  return QObject::eventFilter(watched, event);
}

// The icon image is chosen from isStreaming.
void OrvalithHostApp::refreshTrayIcon() { tray_->setIcon(trayIcon(state_.isStreaming())); }

}  // namespace orvalith
