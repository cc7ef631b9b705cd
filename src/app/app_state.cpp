#include "app/app_state.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/stream_orchestrator.h"
#include "media/window_enumerator.h"
#include "support/logger.h"
#include "support/main_thread.h"

namespace orvalith {

namespace asio = boost::asio;

AppState::AppState(HostPlatform platform, std::unique_ptr<OrvalithSettings> settings)
    : platform_(std::move(platform)), settings_(std::move(settings)) {
  permissions_ = std::make_unique<Permissions>(platform_.captureService, platform_.accessibilityProbe);
  loadGPUInfo();
  permissions_->checkScreenRecording();
  permissions_->checkAccessibility();
}

AppState::~AppState() = default;

void AppState::addObserver(std::function<void(AppStateField)> observer) {
  observers_.push_back(std::move(observer));
}

void AppState::changed(AppStateField field) {
  for (const auto& observer : observers_) observer(field);
}

void AppState::setConnectedClient(std::optional<std::string> address) {
  clientConnected_ = address.has_value();
  connectedClientIP_ = std::move(address);
  changed(AppStateField::connectedClient);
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
  changed(AppStateField::stats);
}

void AppState::recordFrame(std::int64_t encodedBytes, double encoderLatencyMs) {
  stats_.recordFrame(encodedBytes, encoderLatencyMs);
  changed(AppStateField::stats);
}

void AppState::setStats(const StreamStats& stats) {
  stats_ = stats;
  changed(AppStateField::stats);
}

void AppState::refreshWindowList() {
  isLoadingWindows_ = true;
  changed(AppStateField::isLoadingWindows);
  // The X11 queries block; they run off the main thread and the result comes back to it.
  std::thread([service = platform_.captureService, alive = std::weak_ptr<int>(alive_), this] {
    std::optional<std::vector<WindowInfo>> windows;
    std::string failure;
    try {
      windows = WindowEnumerator(service).enumerate();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    MainThread::post([windows = std::move(windows), failure, alive, this] {
      if (alive.expired()) return;
      if (!windows) logger().error("Failed to enumerate windows: {}", failure);
      availableWindows_ = windows.value_or(std::vector<WindowInfo>{});
      isLoadingWindows_ = false;
      changed(AppStateField::availableWindows);
      changed(AppStateField::isLoadingWindows);
    });
  }).detach();
}

asio::awaitable<void> AppState::autoStartServer() {
  if (serverRunning_) co_return;
  orchestrator_ = std::make_shared<StreamOrchestrator>(*this);
  if (const auto error = orchestrator_->startServers()) {
    logger().error("Failed to auto-start servers: {}", error.message());
    co_return;
  }
  serverRunning_ = true;
  changed(AppStateField::serverRunning);
}

asio::awaitable<void> AppState::stopAll() {
  if (orchestrator_) co_await orchestrator_->stopAll();
}

void AppState::beginStreaming() {
  isStreaming_ = true;
  streamingActivity_.emplace();
  changed(AppStateField::isStreaming);
  logger().info("Streaming activity started (App Nap disabled)");
}

void AppState::endStreaming() {
  isStreaming_ = false;
  changed(AppStateField::isStreaming);
  if (!streamingActivity_) return;
  streamingActivity_.reset();
  logger().info("Streaming activity ended");
}

void AppState::loadGPUInfo() {
  // The first DRM card's driver and PCI id name the GPU well enough for the dashboard.
  gpuName_ = "Unknown";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
    const std::string card = entry.path().filename().string();
    if (!card.starts_with("card") || card.find('-') != std::string::npos) continue;
    std::ifstream uevent(entry.path() / "device" / "uevent");
    std::string line, driver, pciId;
    while (std::getline(uevent, line)) {
      if (line.starts_with("DRIVER=")) driver = line.substr(7);
      if (line.starts_with("PCI_ID=")) pciId = line.substr(7);
    }
    if (driver.empty()) continue;
    gpuName_ = pciId.empty() ? driver : driver + " (" + pciId + ")";
    logger().info("GPU: {}", gpuName_);
    break;
  }
  changed(AppStateField::gpuName);
}

std::string AppState::localIPAddress() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return "Unknown";
  std::string address = "Unknown";
  // The first IPv4 address of an interface that is up and not loopback: the one a headset on
  // the LAN reaches.
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text)) {
      address = text;
      break;
    }
  }
  freeifaddrs(interfaces);
  return address;
}

}  // namespace orvalith
