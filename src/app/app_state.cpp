/*
 * Keeps the host's observable state: the engine's observer callbacks and the UI's actions store
 * into fields, and each change calls every observer with the field that changed. The constructor
 * syncs the launch-at-login setting, reads the GPU and checks permissions; start() then, on the
 * main executor, lists the windows, starts the servers once and restores shared windows. Blocking
 * platform calls run on two pools, and coroutines that resume later check the weak `alive` token
 * before touching the object. stopAll sets `stopping_`, which later starts and loops check, and
 * waits until both pools are idle; the destructor unhooks its callbacks and joins the pools.
 */
#include "app/app_state.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>

#include "engine/host_servers.h"
#include "engine/stream_orchestrator.h"
#include "engine/window_listing.h"
#include "media/window_enumerator.h"
#include "support/blocking_call.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

// Runs synchronously with no observer yet added, so the GPU and permission notifications from
// these calls reach no one.
AppState::AppState(HostPlatform platform, std::unique_ptr<OrvalithSettings> settings)
    : platform_(std::move(platform)), settings_(std::move(settings)) {
  permissions_ = std::make_unique<Permissions>(platform_.captureService,
                                               platform_.inputInjectionMissing, blockingPool_);
  deviceApproval_ = std::make_unique<DeviceApproval>(*settings_);
  settings_->onChange = [this] { settingsChanged(); };
  launchAtLogin();
  loadGPUInfo();
  permissions_->checkCapture();
  permissions_->checkInputInjection();
}

AppState::~AppState() {
  // Each of these callbacks captured `this`; clearing them keeps settings and sharing events from
  // calling into a destroyed object.
  settings_->onChange = nullptr;
  if (platform_.windowSharing) {
    platform_.windowSharing->keepTokens(nullptr);
    platform_.windowSharing->onSharesChanged(nullptr);
  }
  // A call that was never awaited to its end (no stopAll) must not run on a pool half torn down.
  blockingPool_.join();
  sharingPool_.join();
}

void AppState::addObserver(std::function<void(AppStateField)> observer) {
  observers_.push_back(std::move(observer));
}

void AppState::changed(AppStateField field) {
  // Observers run synchronously, in the order they were added.
  for (const auto& observer : observers_) observer(field);
}

void AppState::setConnectedClient(std::optional<std::string> address) {
  // Both fields follow from one value: nullopt clears the client and marks it disconnected.
  clientConnected_ = address.has_value();
  connectedClientIP_ = std::move(address);
  changed(AppStateField::connectedClient);
}

void AppState::settingsChanged() {
  if (orchestrator_) {
    // Only once the servers run: the trust rules go in first, then the orchestrator picks up the
    // other settings. Before that, only observers hear of the change.
    orchestrator_->applyTrust(deviceApproval_->rules());
    orchestrator_->followSettings();
  }
  changed(AppStateField::settings);
}

bool AppState::launchAtLogin() {
  // The autostart entry decides. Example: entry present while the setting says false, so the
  // setting is rewritten to true; when they already agree, nothing is written.
  const bool enabled = autostart_.enabled();
  if (settings_->launchAtLogin() != enabled) settings_->setLaunchAtLogin(enabled);
  return enabled;
}

AutostartResult AppState::setLaunchAtLogin(bool on) {
  AutostartResult result = autostart_.setEnabled(on);
  if (result.ok()) {
    logger().info("Launch at login {}: {}", on ? "on" : "off", autostart_.entryPath().string());
  } else {
    logger().warning("{}", result.description);
  }
  // Runs on failure too, so the setting matches whatever the entry now says.
  launchAtLogin();
  return result;
}

void AppState::deviceAsked(const ClientDevice& device) {
  // Observers hear of it only when recordRequest returns true.
  if (deviceApproval_->recordRequest(device)) changed(AppStateField::deviceAsked);
}

asio::awaitable<void> AppState::watchSettings(std::weak_ptr<int> alive, AppState* self) {
  // Within a second of `orvalith-host --approve`, the device may go on.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Polls every 500 ms until the object is gone or stopping; any timer wait error ends it at once.
  while (!alive.expired() && !self->stopping_) {
    self->settings_->reloadIfChanged();
    timer.expires_after(std::chrono::milliseconds(500));
    const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

void AppState::setAvailableWindows(std::vector<WindowInfo> windows) {
  availableWindows_ = std::move(windows);
  changed(AppStateField::availableWindows);
}

void AppState::setActiveStreamCount(int count) {
  activeStreamCount_ = count;
  changed(AppStateField::activeStreamCount);
}

void AppState::resetStats() {
  stats_.reset();
  // The link is the client's, not the stream's: a stream that starts keeps its rates.
  stats_.recordLink(link_);
  changed(AppStateField::stats);
}

void AppState::recordFrame(const FrameReport& report) {
  stats_.recordFrame(report);
  // recordFrameAt returns a line only when a summary is due; the statistics count every frame.
  if (auto line = summary_.recordFrameAt(report, systemUptime())) logger().info("{}", *line);
  changed(AppStateField::stats);
}

void AppState::linkMeasured(const std::optional<LinkReport>& report) {
  // Kept so that resetStats can put the link back; only a real report reaches the summary, while
  // nullopt clears the statistics' link.
  link_ = report;
  stats_.recordLink(report);
  if (report) summary_.recordLink(*report);
  changed(AppStateField::stats);
}

void AppState::setStats(const StreamStats& stats) {
  stats_ = stats;
  changed(AppStateField::stats);
}

void AppState::refreshWindowList() {
  // After stopAll no new enumeration starts, and the loading flag stays as it is.
  if (stopping_) return;
  isLoadingWindows_ = true;
  changed(AppStateField::isLoadingWindows);
  // Without a main executor (a UI test that drives no loop) the list stays loading.
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, listWindows(alive_, this), asio::detached);
  }
}

asio::awaitable<void> AppState::listWindows(std::weak_ptr<int> alive, AppState* self) {
  // Captures only the capture service, so the pool thread never touches the AppState.
  const auto enumerate = [service = self->platform_.captureService] {
    return describeWindows(WindowEnumerator(service).capturableWindows(), *service);
  };
  std::optional<std::vector<WindowInfo>> windows;
  std::string failure;
  try {
    // If the call throws, `windows` stays empty and the exception's text is logged below.
    windows = co_await blockingCall(self->blockingPool_, enumerate);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The object may have been destroyed while this coroutine waited.
  if (alive.expired()) co_return;
  if (!windows) logger().error("Failed to enumerate windows: {}", failure);
  // A failure publishes an empty list instead of keeping the old one. The list is announced before
  // loading ends.
  self->availableWindows_ = windows.value_or(std::vector<WindowInfo>{});
  self->isLoadingWindows_ = false;
  self->changed(AppStateField::availableWindows);
  self->changed(AppStateField::isLoadingWindows);
}

asio::awaitable<bool> AppState::start() {
  if (stopping_) co_return false;
  const std::weak_ptr<int> alive = alive_;
  co_await permissions_->checkCaptureAsync();
  // Destruction or stopAll may have come during the await; either one ends start with false.
  if (alive.expired() || stopping_) co_return false;
  permissions_->checkInputInjection();
  if (!permissions_->canCapture()) co_return false;
  refreshWindowList();
  // Only the first successful autoStartServer sets serverRunning_, so a failed start is tried
  // again on the next showing.
  if (!serverRunning_) co_await autoStartServer();
  if (!alive.expired() && !stopping_) restoreSharedWindows();
  co_return true;
}

void AppState::restoreSharedWindows() {
  // sharesRestored_ makes this run once per object, whichever start() reaches it first.
  if (!platform_.windowSharing || sharesRestored_) return;
  sharesRestored_ = true;
  const std::weak_ptr<int> alive = alive_;
  WindowSharing& sharing = *platform_.windowSharing;
  // Tokens come on the sharing threads; the settings live on the main thread.
  sharing.keepTokens([alive, this](const std::vector<std::string>& tokens) {
    if (asio::any_io_executor main = MainThread::executor()) {
      // `tokens` is copied into the posted task, because the callback's reference is only valid
      // during the call.
      asio::post(main, [alive, this, tokens] {
        if (!alive.expired()) settings_->setSharedWindowTokens(tokens);
      });
    }
  });
  sharing.onSharesChanged([alive, this] {
    if (asio::any_io_executor main = MainThread::executor()) {
      asio::post(main, [alive, this] {
        if (!alive.expired()) refreshWindowList();
      });
    }
  });
  // Read only after both hooks are installed; an empty list, or no main executor, stops here with
  // the hooks still in place.
  const std::vector<std::string> tokens = settings_->sharedWindowTokens();
  asio::any_io_executor main = MainThread::executor();
  if (tokens.empty() || !main) return;
  logger().info("Sharing again the {} window(s) shared before", tokens.size());
  // In the background: a token the desktop no longer honours opens its dialog, which waits for
  // the user while the host serves on.
  const auto run = [](std::weak_ptr<int> alive, AppState* self,
                      std::vector<std::string> tokens) -> asio::awaitable<void> {
    if (alive.expired()) co_return;
    const auto restore = [sharing = self->platform_.windowSharing, tokens] {
      sharing->restore(tokens);
    };
    co_await blockingCall(self->sharingPool_, restore);
  };
  asio::co_spawn(main, run(alive, this, tokens), asio::detached);
}

asio::awaitable<void> AppState::shareWindow() {
  // One picker at a time, and none once stopping.
  if (!platform_.windowSharing || isSharingWindow_ || stopping_) co_return;
  const std::weak_ptr<int> alive = alive_;
  isSharingWindow_ = true;
  changed(AppStateField::sharing);
  logger().info("Opening the desktop's window picker");
  const auto share = [sharing = platform_.windowSharing] { return sharing->shareWindow(); };
  try {
    // Runs on the single sharing thread, so a dialog waiting for the user holds up no
    // blocking-pool work.
    co_await blockingCall(sharingPool_, share);
  } catch (const CaptureError& error) {
    if (error.code() == CaptureError::Code::cancelled) {
      logger().info("No window shared: the desktop's dialog was cancelled");
    } else if (!stopping_) {
      logger().error("Cannot share a window: {}", error.what());
    }
  }
  // The object may be gone once the dialog closed; only a live one clears the flag and notifies.
  if (alive.expired()) co_return;
  isSharingWindow_ = false;
  changed(AppStateField::sharing);
}

void AppState::stopSharing(std::uint32_t windowId) {
  if (!platform_.windowSharing) return;
  // Captures the sharing object and the id, not `this`, for the pool thread.
  const auto stop = [sharing = platform_.windowSharing, windowId] {
    sharing->stopSharing(windowId);
  };
  const auto run = [](std::weak_ptr<int> alive, AppState* self,
                      std::function<void()> stop) -> asio::awaitable<void> {
    if (alive.expired()) co_return;
    co_await blockingCall(self->sharingPool_, stop);
  };
  // Without a main executor the request is dropped.
  if (asio::any_io_executor main = MainThread::executor()) {
    asio::co_spawn(main, run(alive_, this, stop), asio::detached);
  }
}

asio::awaitable<void> AppState::autoStartServer() {
  if (serverRunning_ || stopping_) co_return;
  // A failed earlier attempt left its orchestrator here, and this replaces it.
  orchestrator_ = std::make_shared<StreamOrchestrator>(platform_, *settings_, *this, blockingPool_);
  orchestrator_->applyTrust(deviceApproval_->rules());
  // Trust rules are applied before any server accepts a client. On failure serverRunning_ stays
  // false and the settings watcher is not started.
  if (const auto error = orchestrator_->startServers()) {
    logger().error("Failed to auto-start servers: {}", error.message());
    co_return;
  }
  serverRunning_ = true;
  changed(AppStateField::serverRunning);
  // Spawned on the executor this coroutine runs on, only after the servers started.
  asio::co_spawn(co_await asio::this_coro::executor, watchSettings(alive_, this), asio::detached);
}

asio::awaitable<void> AppState::stopAll() {
  // Set first, so start, refreshWindowList, shareWindow and watchSettings all see it before
  // anything is torn down.
  stopping_ = true;
  if (orchestrator_) co_await orchestrator_->stopAll();
  // A picker still open would hold its thread until the user answers.
  if (platform_.windowSharing) platform_.windowSharing->cancelPending();
  // Window lists and permission checks come back to the main executor too, which the caller is
  // about to end.
  co_await blockingPool_.idle();
  co_await sharingPool_.idle();
}

void AppState::streamingChanged(bool streaming) {
  isStreaming_ = streaming;
  changed(AppStateField::isStreaming);
  // Held while the host serves; the desktop offers nothing to keep an X11 process awake, so it
  // only records that the activity is on.
  if (streaming && !streamingActivity_) {
    streamingActivity_.emplace();
    logger().info("Streaming activity started");
  } else if (!streaming && streamingActivity_) {
    streamingActivity_.reset();
    logger().info("Streaming activity ended");
  }
}

void AppState::loadGPUInfo() {
  // The first DRM card's driver and PCI id name the GPU well enough for the dashboard.
  gpuName_ = "Unknown";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
    const std::string card = entry.path().filename().string();
    // Keeps whole cards such as "card1"; skips connectors such as "card1-DP-1" and other nodes
    // such as "renderD128". The first match in directory order wins.
    if (!card.starts_with("card") || card.find('-') != std::string::npos) continue;
    std::ifstream uevent(entry.path() / "device" / "uevent");
    std::string line, driver, pciId;
    while (std::getline(uevent, line)) {
      // Both prefixes are seven characters long. Example: "DRIVER=i915" with no PCI_ID line gives
      // "i915".
      if (line.starts_with("DRIVER=")) driver = line.substr(7);
      if (line.starts_with("PCI_ID=")) pciId = line.substr(7);
    }
    if (driver.empty()) continue;
    gpuName_ = pciId.empty() ? driver : driver + " (" + pciId + ")";
    logger().info("GPU: {}", gpuName_);
    break;
  }
  // Notified even when the name stays "Unknown".
  changed(AppStateField::gpuName);
}

std::string AppState::localIPAddress() {
  ifaddrs* interfaces = nullptr;
  // When getifaddrs fails there is nothing to free.
  if (getifaddrs(&interfaces) != 0) return "Unknown";
  std::string address = "Unknown";
  // The first IPv4 address of an interface that is up and not loopback: the one a headset on
  // the LAN reaches.
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // An address inet_ntop cannot format is skipped, and the search goes on.
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) {
      address = text;
      break;
    }
  }
  // Freed on every path once getifaddrs succeeded, whether or not an address was found.
  freeifaddrs(interfaces);
  return address;
}

ServedPorts AppState::servedPorts() {
  // `autoStartServer` runs the servers on their default ports.
  const HostServers::Ports ports;
  return {.signaling = ports.signaling,
          .video = ports.video,
          .audio = ports.audio,
          .input = ports.input,
          .discovery = ports.discovery};
}

}  // namespace orvalith
