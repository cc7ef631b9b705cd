/*
 * Renders screenshots of the GUI over invented data. It creates its own QApplication and installs
 * a QtMainContext executor as the main thread. It then builds an AppState on a capture service
 * that yields nothing and on settings in a temporary directory, fills it with sample clients,
 * streams, stats, windows and devices, and grabs each view into a PNG. The nested blocks set the
 * teardown order: views before the state, and the state before MainThread::uninstall and the
 * context.
 */
#include "ui/screenshots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "app/app_state.h"
#include "platform/screen_capture_service.h"
#include "support/logger.h"
#include "support/main_thread.h"
#include "ui/app_state_model.h"
#include "ui/application_setup.h"
#include "ui/main_window_view.h"
#include "ui/menu_bar_view.h"
#include "ui/qt_main_context.h"
#include "ui/settings_window.h"

namespace orvalith {

namespace {

// The desktop behind the screenshots: one the host may look at, so that no permission shows as
// missing, with no window of its own (the sample windows are set on the state) and nothing to
// capture.
class SampleDesktop final : public ScreenCaptureService {
 public:
  // Returns an empty description and no icons. makeStream throws, so any attempt to stream from
  // this desktop fails with an unavailable capture error.
  DesktopContent desktopContent() override { return {}; }
  std::vector<IconImage> windowIcons(std::uint32_t) override { return {}; }
  std::unique_ptr<CaptureStream> makeStream(std::uint32_t, const CaptureOptions&,
                                            CaptureStreamOutput&) override {
    throw CaptureError(CaptureError::Code::unavailable, "The sample desktop captures nothing");
  }
};

// A plain application icon: a rounded square in `color` with a letter, as Base64 PNG.
std::string sampleIcon(const QColor& color, QChar letter) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished before the image is encoded.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    QFont font = painter.font();
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(letter));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64().toStdString();
}

std::vector<WindowInfo> sampleWindows() {
  auto window = [](std::uint32_t id, const char* title, const char* process, int width, int height,
                   std::string icon) {
    WindowInfo info;
    info.id = id;
    info.title = title;
    info.processName = process;
    info.className = process;
    info.width = width;
    info.height = height;
    info.isVisible = true;
    info.iconBase64 = std::move(icon);
    return info;
  };
  // The last window has an empty icon string, so the sample includes a window without an icon.
  return {
      window(0x1200007, "Release notes.md - Text Editor", "gedit", 1280, 800,
             sampleIcon(QColor(0x3d, 0x85, 0xe0), 'T')),
      window(0x1400003, "Mozilla Firefox", "firefox", 1600, 900,
             sampleIcon(QColor(0xe6, 0x6b, 0x1f), 'F')),
      window(0x1600002, "user@desk: ~/projects", "xterm", 800, 600,
             sampleIcon(QColor(0x33, 0x33, 0x33), '$')),
      window(0x1800005, "Calculator", "xcalc", 360, 540, ""),
  };
}

// Written paths go to standard output once all are done, so that the logs section shows only
// the sample lines.
bool save(QWidget& widget, const QDir& directory, const QString& name, QStringList& written) {
  // Processing pending events first lets queued layout, state updates and tasks posted through the
  // Qt main context land before the widget is grabbed.
  QApplication::processEvents();
  const QString path = directory.filePath(name);
  // A failed save is logged and reported as false. The caller folds it into its overall status and
  // goes on with the other files.
  if (!widget.grab().save(path, "PNG")) {
    logger().error("Cannot write {}", path.toStdString());
    return false;
  }
  written << path;
  return true;
}

}  // namespace

int writeScreenshots(char* programName, const std::string& directoryName) {
  int argc = 1;
  char* argv[] = {programName, nullptr};
  // QApplication keeps references to argc and argv, so both are locals that outlive the
  // application object within this function.
  QApplication application(argc, argv);
  configureApplication();

  const QDir directory(QString::fromStdString(directoryName));
  // mkpath(".") creates the directory and any missing parents. It also succeeds when the directory
  // already exists.
  if (!directory.mkpath(".")) {
    logger().error("Cannot create {}", directoryName);
    return 1;
  }
  // Settings are written into a temporary directory that is removed when this function returns.
  QTemporaryDir settingsDirectory;

  bool ok = true;
  QStringList written;
  {
    QtMainContext mainContext;
    // The executor is installed before any state exists, so work posted to the main thread lands
    // on this context. It is uninstalled only after everything using it has been destroyed.
    MainThread::install(mainContext.get_executor());
    {
      HostPlatform platform;
      platform.captureService = std::make_shared<SampleDesktop>();
      platform.inputInjectionMissing = [] { return std::nullopt; };
      platform.encoderType = "x264";
      AppState state(std::move(platform),
                     std::make_unique<OrvalithSettings>(
                         settingsDirectory.filePath("settings.json").toStdString()));
      AppStateModel model(state);
      // The permission check runs on a worker and lands on the main loop.
      if (!state.permissions().canCapture()) {
        QEventLoop loop;
        QObject::connect(&model, &AppStateModel::permissionsChanged, &loop, [&] {
          if (state.permissions().canCapture()) loop.quit();
        });
        // The loop also quits after 5000 ms, so a check that never reports capture permission
        // cannot hang the run; the screenshots are then taken anyway.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
      }

      // These log lines only populate the logs section; no server is started and no client
      // connects.
      logger().info("Signaling server listening on 0.0.0.0:9876");
      logger().info("Client connected from 192.168.1.20");
      state.setConnectedClient("192.168.1.20");
      state.streamingChanged(true);
      logger().info("Stream 1 started for window 0x1200007 (1280x800)");
      logger().info("Stream 2 started for window 0x1400003 (1600x896)");
      logger().debug("Sent stream_config for stream 1 (SPS 24 bytes, PPS 4 bytes)");
      logger().warning("Video send queue full for stream 2; waiting for the next key frame");
      state.setActiveStreamCount(2);
      StreamStats stats;
      stats.fps = 71.9;
      // The link holds the video below its 20 Mbit/s target.
      stats.bitrate = 5934120;
      stats.frameCount = 8634;
      stats.encoderLatencyMs = 3.4;
      state.setStats(stats);
      // The measured link of 7.6 Mbit/s sits below the 20 Mbit/s target, consistent with the
      // sample bitrate of about 5.9 Mbit/s.
      state.linkMeasured(LinkReport{.clientAddress = "192.168.1.20",
                                    .linkBitsPerSecond = 7600000,
                                    .videoBitsPerSecond = 6000000,
                                    .targetBitsPerSecond = 20000000});
      state.setAvailableWindows(sampleWindows());
      state.settings().updateDevices([](DeviceLists& devices) {
        devices.trusted.push_back({"192.168.1.20", "Quest 3", "headset", "2026-12-13T10:00:00Z"});
      });
      state.deviceAsked({"192.168.1.34", "Pico 4", "headset"});

      {
        // Rendered without showing: opening the panel would re-list the windows, and the sample
        // desktop has none.
        MenuBarView panel(model);
        panel.adjustSize();
        ok &= save(panel, directory, "panel.png", written);
      }
      {
        MainWindowView window(model);
        window.setStartupTaskEnabled(false);
        window.show();
        struct Section {
          SidebarItem item;
          const char* file;
        };
        for (const Section& section : {Section{SidebarItem::dashboard, "main-dashboard.png"},
                                       Section{SidebarItem::streaming, "main-streaming.png"},
                                       Section{SidebarItem::audio, "main-audio.png"},
                                       Section{SidebarItem::input, "main-input.png"},
                                       Section{SidebarItem::settings, "main-settings.png"},
                                       Section{SidebarItem::logs, "main-logs.png"},
                                       Section{SidebarItem::about, "main-about.png"}}) {
          // Each section is selected in turn and saved. save processes events, so the new section
          // is laid out before the grab.
          window.select(section.item);
          ok &= save(window, directory, section.file, written);
        }
      }
      {
        SettingsWindow settings(model);
        settings.show();
        const char* files[] = {"settings-video.png", "settings-network.png",
                               "settings-general.png"};
        // Tab indices 0 to 2 follow the order in which SettingsWindow adds its tabs, and the order
        // of `files`.
        for (int tab = 0; tab < 3; ++tab) {
          settings.showTab(tab);
          ok &= save(settings, directory, files[tab], written);
        }
      }
    }
    MainThread::uninstall();
  }
  for (const QString& path : written) std::printf("%s\n", qPrintable(path));
  // Any failed save yields exit status 1, even though the remaining files were still written.
  return ok ? 0 : 1;
}

}  // namespace orvalith
