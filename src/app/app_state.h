#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orvalith_settings.h"
#include "app/stream_stats.h"
#include "media/video_encoder.h"
#include "media/window_info.h"
#include "support/log_store.h"
#include "support/permissions.h"

namespace orvalith {

class AudioSource;
class EventPoster;
class ScreenCaptureService;
class WindowController;
class StreamOrchestrator;
class FocusManager;

// The observable fields of AppState, named in change notifications.
enum class AppStateField {
  isStreaming,
  connectedClient,  // connectedClientIP and clientConnected change together
  availableWindows,
  isLoadingWindows,
  activeStreamCount,
  gpuName,
  stats,
  serverRunning,
};

// The platform services the host runs on.
struct HostPlatform {
  std::shared_ptr<ScreenCaptureService> captureService;
  VideoEncoder::EncoderFactory encoderFactory;
  Permissions::AccessibilityProbe accessibilityProbe;
  std::shared_ptr<EventPoster> eventPoster;            // null: input is not injected
  std::shared_ptr<WindowController> windowController;  // null: windows are not focused or resized
  std::shared_ptr<AudioSource> audioSource;            // null: no system audio
  std::string encoderType;  // the encoder actually used, for the UI ("x264")
};

// The one shared state of the host: what the UI shows and the engine writes. Main thread only;
// observers are called there after every change.
class AppState {
 public:
  AppState(HostPlatform platform, std::unique_ptr<OrvalithSettings> settings);
  ~AppState();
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
  bool serverRunning() const { return serverRunning_; }

  OrvalithSettings& settings() { return *settings_; }
  Permissions& permissions() { return *permissions_; }
  LogStore& logStore() { return LogStore::shared(); }
  const HostPlatform& platform() const { return platform_; }
  // None until the first `autoStartServer`.
  StreamOrchestrator* orchestrator() { return orchestrator_.get(); }

  // Written by the engine.
  void setConnectedClient(std::optional<std::string> address);
  void setAvailableWindows(std::vector<WindowInfo> windows);
  void setActiveStreamCount(int count);
  void resetStats();
  void recordFrame(std::int64_t encodedBytes, double encoderLatencyMs);
  // Replaces the statistics as a whole: for tests and sample states, not used by the engine.
  void setStats(const StreamStats& stats);

  // Lists the windows in the background and publishes them; returns at once.
  void refreshWindowList();
  // Creates the orchestrator and starts every server, once.
  boost::asio::awaitable<void> autoStartServer();
  // Stops everything the orchestrator runs (no-op without one).
  boost::asio::awaitable<void> stopAll();
  void beginStreaming();
  void endStreaming();

  // The host's IPv4 address on the local network, or "Unknown".
  static std::string localIPAddress();

  void addObserver(std::function<void(AppStateField)> observer);

 private:
  // Held while the host serves; the desktop offers nothing to keep an X11 process awake, so it
  // only records that the activity is on.
  struct StreamingActivity {};

  void loadGPUInfo();
  void changed(AppStateField field);

  HostPlatform platform_;
  // Expires with this object; background work checks it on the main thread before touching us.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<OrvalithSettings> settings_;
  std::unique_ptr<Permissions> permissions_;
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
  bool serverRunning_ = false;
};

}  // namespace orvalith
