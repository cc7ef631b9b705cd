#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_window.h"
#include "platform/window_sharing.h"

namespace orvalith::portal {

class PipeWireWindowStream;
class PortalBus;
class PortalSession;
struct PortalFeatures;

// A shared window's size as its stream last reported it; read and written without a lock, so
// that a capture thread never waits for the list.
struct SharedSize {
  std::atomic<int> width = 0;
  std::atomic<int> height = 0;
  // Stream pixels to the portal's input coordinates (its own size at the share): not 1 on a
  // scaled desktop. Known from the first picture on.
  std::atomic<double> inputScale = 1.0;
  std::atomic<bool> scaleKnown = false;
};

// One shared window as the backends see it.
struct SharedWindow {
  std::uint32_t id = 0;
  std::string title;
  Rect frame;  // where the host places it: its column
  std::shared_ptr<PortalSession> session;
  std::shared_ptr<SharedSize> size;
};

// The windows shared through the desktop portal. Each window lies in a column of its own of the
// host's coordinates, side by side, so that a point names both a window and a place in it.
class PortalShares final : public WindowSharing {
 public:
  static constexpr double kColumnWidth = 32768;

  // Throws PortalError when the session bus cannot be reached.
  PortalShares();
  ~PortalShares() override;
  PortalShares(const PortalShares&) = delete;
  PortalShares& operator=(const PortalShares&) = delete;

  // None when windows can be shared and driven here; else what is missing, for the user.
  std::optional<std::string> missing() const;

  // WindowSharing
  std::uint32_t shareWindow() override;
  void stopSharing(std::uint32_t windowId) override;
  void keepTokens(std::function<void(const std::vector<std::string>&)> saved) override;
  void restore(const std::vector<std::string>& tokens) override;
  void onSharesChanged(std::function<void()> changed) override;
  void cancelPending() override;

  std::vector<SharedWindow> windows() const;
  std::optional<SharedWindow> window(std::uint32_t id) const;
  // The window whose column holds `x`.
  std::optional<SharedWindow> windowAt(double x) const;
  // Where window `id` lies at `width` x `height`.
  static Rect place(std::uint32_t id, int width, int height);

  // The window keys go to (the one focused last), or none.
  void setFocused(std::uint32_t id);
  std::optional<SharedWindow> focused() const;

  // A stream of window `id` ends when the window stops being shared; until `detach`.
  void attach(std::uint32_t id, PipeWireWindowStream* stream);
  void detach(PipeWireWindowStream* stream);

 private:
  struct Share;

  // Blocking. Adds the window; throws CaptureError.
  std::uint32_t open(const std::string& restoreToken);
  void closed(std::uint32_t id);
  void saveTokens();
  void changed();

  std::unique_ptr<PortalBus> bus_;
  std::unique_ptr<PortalFeatures> features_;
  mutable std::mutex mutex_;
  std::vector<Share> shares_;
  std::uint32_t lastId_ = 0;
  // Tokens of windows not shared again yet, kept while the desktop may still honour them.
  std::vector<std::string> pendingTokens_;
  std::uint32_t focused_ = 0;
  std::function<void(const std::vector<std::string>&)> saveTokens_;
  std::function<void()> changed_;
};

}  // namespace orvalith::portal
