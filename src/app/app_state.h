#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/device_approval.h"
#include "app/permissions.h"
#include "app/stream_stats.h"
#include "engine/engine_observer.h"
#include "platform/host_platform.h"
#include "settings/orvalith_settings.h"
#include "signaling/window_info.h"
#include "support/blocking_pool.h"
#include "support/log_store.h"

namespace orvalith {

class StreamOrchestrator;

// The observable fields of AppState, named in change notifications.
enum class AppStateField {
  isStreaming,
  connectedClient,  // connectedClientIP and clientConnected change together
  availableWindows,
  isLoadingWindows,
  activeStreamCount,
  gpuName,
  stats,  // the statistics and the link report (`link()`)
  serverRunning,
  settings,     // anything in the settings file, the devices included
  deviceAsked,  // a device asked for approval for the first time: the last of `waiting()`
  sharing,      // the desktop's window picker opened or closed
};

// The ports the host serves clients on, for the views that show them.
struct ServedPorts {
  std::uint16_t signaling = 0;
  std::uint16_t video = 0;
  std::uint16_t audio = 0;
  std::uint16_t input = 0;
  std::uint16_t discovery = 0;
};

// The one shared state of the host: what the UI shows and the engine reports. Main thread only;
// observers are called there after every change.
class AppState : public EngineObserver {
 public:
  AppState(HostPlatform platform, std::unique_ptr<OrvalithSettings> settings);
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  bool isStreaming() const { return isStreaming_; }
  const std::optional<std::string>& connectedClientIP() const { return connectedClientIP_; }
  bool clientConnected() const { return clientConnected_; }
  const std::vector<WindowInfo>& availableWindows() const { return availableWindows_; }
  bool isLoadingWindows() const { return isLoadingWindows_; }
  int activeStreamCount() const { return activeStreamCount_; }
  const std::string& gpuName() const { return gpuName_; }
  const std::string& encoderType() const { return platform_.encoderType; }
  const StreamStats& stats() const { return stats_; }
  // The latest measurement of the video link; none while no client receives video.
  const std::optional<LinkReport>& link() const { return link_; }
  bool serverRunning() const { return serverRunning_; }
  // Whether this desktop streams only the windows the user shares (and so offers to share one).
  bool sharesWindows() const { return platform_.windowSharing != nullptr; }
  // Whether the desktop's window picker is open.
  bool isSharingWindow() const { return isSharingWindow_; }

  OrvalithSettings& settings() { return *settings_; }
  // Whether the desktop starts the host at login: the autostart entry says so. The
  // "launchAtLogin" setting follows what the entry says, here and after every switch.
  bool launchAtLogin();
  // Writes or removes the entry (an entry edited by hand is kept: see Autostart::enable) and
  // logs what came of it.
  AutostartResult setLaunchAtLogin(bool on);
  const Autostart& autostart() const { return autostart_; }
  Permissions& permissions() { return *permissions_; }
  DeviceApproval& deviceApproval() { return *deviceApproval_; }
  LogStore& logStore() { return LogStore::shared(); }
  const HostPlatform& platform() const { return platform_; }
  // None until the first `autoStartServer`.
  StreamOrchestrator* orchestrator() { return orchestrator_.get(); }

  // EngineObserver
  void streamingChanged(bool streaming) override;
  void clientChanged(std::optional<std::string> address) override { setConnectedClient(address); }
  void windowsListed(const std::vector<WindowInfo>& windows) override {
    setAvailableWindows(windows);
  }
  void activeStreamCountChanged(int count) override { setActiveStreamCount(count); }
  void statisticsReset() override { resetStats(); }
  void frameEncoded(const FrameReport& report) override { recordFrame(report); }
  void linkMeasured(const std::optional<LinkReport>& report) override;
  void deviceAsked(const ClientDevice& device) override;

  void setConnectedClient(std::optional<std::string> address);
  void setAvailableWindows(std::vector<WindowInfo> windows);
  void setActiveStreamCount(int count);
  void resetStats();
  // Counts the frame in the statistics, and in the log's summary once a minute.
  void recordFrame(const FrameReport& report);
  // Replaces the statistics as a whole: for tests and sample states, not used by the engine.
  void setStats(const StreamStats& stats);

  // The start-up both entry points run, again on every showing of the main window: the
  // permission checks, then with screen capture the window list and, once, the servers. False
  // when windows cannot be captured here.
  boost::asio::awaitable<bool> start();
  // Lists the windows on the blocking pool and publishes them; returns at once.
  void refreshWindowList();
  // Opens the desktop's window picker and shares the window the user picks; returns once the
  // dialog closed. Does nothing where windows need no sharing or the picker is open already.
  boost::asio::awaitable<void> shareWindow();
  // Stops sharing `windowId`; its stream ends. Returns at once.
  void stopSharing(std::uint32_t windowId);
  // Creates the orchestrator and starts every server, once.
  boost::asio::awaitable<void> autoStartServer();
  // Stops everything the orchestrator runs and waits for the blocking calls under way; nothing
  // starts after it.
  boost::asio::awaitable<void> stopAll();

  // The host's IPv4 address on the local network, or "Unknown".
  static std::string localIPAddress();
  static ServedPorts servedPorts();

  void addObserver(std::function<void(AppStateField)> observer);

 private:
  struct StreamingActivity {};

  // Coroutines that may outlive this object: they check `alive` before touching `self`.
  static boost::asio::awaitable<void> listWindows(std::weak_ptr<int> alive, AppState* self);
  // Reads the settings file again whenever another process (`orvalith-host --approve`) changed
  // it, until this object goes away.
  static boost::asio::awaitable<void> watchSettings(std::weak_ptr<int> alive, AppState* self);

  void settingsChanged();
  // Once: keeps the desktop's tokens in the settings, and shares again in the background what
  // was shared before.
  void restoreSharedWindows();

  void loadGPUInfo();
  void changed(AppStateField field);

  HostPlatform platform_;
  // Every blocking platform call of the host runs here.
  BlockingPool blockingPool_{2};
  // The desktop's sharing dialogs, which wait for the user, run here and hold up nothing else.
  BlockingPool sharingPool_{1};
  // Expires with this object; background work checks it on the main thread before touching us.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<OrvalithSettings> settings_;
  Autostart autostart_ = Autostart::forThisHost();
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<DeviceApproval> deviceApproval_;
  std::shared_ptr<StreamOrchestrator> orchestrator_;
  std::optional<StreamingActivity> streamingActivity_;
  std::vector<std::function<void(AppStateField)>> observers_;

  bool isStreaming_ = false;
  std::optional<std::string> connectedClientIP_;
  bool clientConnected_ = false;
  std::vector<WindowInfo> availableWindows_;
  bool isLoadingWindows_ = false;
  int activeStreamCount_ = 0;
  std::string gpuName_;
  StreamStats stats_;
  std::optional<LinkReport> link_;
  StatisticsSummary summary_;
  bool serverRunning_ = false;
  bool stopping_ = false;
  bool isSharingWindow_ = false;
  bool sharesRestored_ = false;
};

}  // namespace orvalith
