/*
 * Keeps the windows shared through the desktop portal, each with its own portal session, and lays
 * them out side by side in columns of the host's coordinates. Sharing goes through open, which
 * blocks on the portal, reads a title over PipeWire and appends a Share under the mutex. A share
 * leaves the list through stopSharing (our side) or closed (the desktop's side), and both end the
 * streams attached to it. After every change of the list, saveTokens hands the live and pending
 * restore tokens to the saved callback and changed notifies the listener. Both callbacks are
 * copied under the lock and run outside it.
 */
#include "platform/portal/portal_shares.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/portal/pipewire_node_title.h"
#include "platform/portal/pipewire_window_stream.h"
#include "platform/portal/portal_bus.h"
#include "platform/portal/portal_session.h"
#include "platform/screen_capture_service.h"
#include "support/logger.h"

namespace orvalith::portal {
namespace {

// Sets the frame from the size the stream last reported. It dereferences `size`, so every listed
// window must have one, which open always supplies.
SharedWindow placed(SharedWindow window) {
  window.frame = PortalShares::place(window.id, window.size->width, window.size->height);
  return window;
}

}  // namespace

// The streams listed here are ended with endShare when the window stops being shared, whichever
// side ends it.
struct PortalShares::Share {
  SharedWindow window;
  std::vector<PipeWireWindowStream*> streams;
};

// Members initialise in declaration order, so bus_ already exists when features_ reads the portal
// through it.
PortalShares::PortalShares()
    : bus_(std::make_unique<PortalBus>()),
      features_(std::make_unique<PortalFeatures>(PortalFeatures::read(*bus_))) {}

PortalShares::~PortalShares() {
  std::vector<Share> shares;
  {
    std::lock_guard lock(mutex_);
    // The list is emptied under the lock and destroyed outside it, so a close callback arriving
    // meanwhile can take mutex_, find nothing and return.
    shares.swap(shares_);
  }
  shares.clear();  // closes the sessions while the bus is there
  // Joins the bus thread while this object is whole: a closing under way may still call it.
  bus_.reset();
}

std::optional<std::string> PortalShares::missing() const { return features_->missing(); }

std::uint32_t PortalShares::shareWindow() {
  // An empty token asks the desktop for a new window rather than one shared before.
  const std::uint32_t id = open("");
  if (!features_->canRemember()) {
    logger().info(
        "This desktop portal (remote desktop version {}) cannot remember shared windows: "
        "share them again after the host restarts",
        features_->remoteDesktopVersion);
  }
  return id;
}

std::uint32_t PortalShares::open(const std::string& restoreToken) {
  std::shared_ptr<PortalSession> session;
  try {
    session = PortalSession::open(*bus_, *features_, restoreToken);
  } catch (const PortalError& error) {
    // Only cancelled and unavailable keep their meaning; every other portal error becomes failed.
    throw CaptureError(error.code() == PortalError::Code::cancelled ? CaptureError::Code::cancelled
                       : error.code() == PortalError::Code::unavailable
                           ? CaptureError::Code::unavailable
                           : CaptureError::Code::failed,
                       error.what());
  }
  std::string title;
  try {
    const int fd = session->openPipeWireRemote();
    title = pipeWireNodeTitle(fd, session->stream().nodeId);
  } catch (const std::exception& error) {
    // A missing title does not stop the share: the window gets a numbered title below.
    logger().debug("No title for the shared window: {}", error.what());
  }
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so removing a window leaves its column empty instead of moving
    // the others' coordinates.
    id = ++lastId_;
    if (title.empty()) title = fmt::format("Shared window {}", id);
    const SharedStream& stream = session->stream();
    auto size = std::make_shared<SharedSize>();
    // A desktop need not say; the window's pictures tell its size from the first on.
    const bool sized = stream.width > 0 && stream.height > 0;
    // For example, a desktop that reports 0x0 gives 1280x720 until the first picture corrects it.
    size->width = sized ? stream.width : 1280;
    size->height = sized ? stream.height : 720;
    shares_.push_back(Share{SharedWindow{id, title, {}, session, std::move(size)}, {}});
  }
  logger().info("Window {} (\"{}\", {}x{}) is shared{}", id, title, session->stream().width,
                session->stream().height, restoreToken.empty() ? "" : " again, as before");
  // Registered only once the share is listed, so closed(id) can find it.
  session->onClosed([this, id] { closed(id); });
  saveTokens();
  changed();
  return id;
}

void PortalShares::stopSharing(std::uint32_t windowId) {
  std::optional<Share> removed;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(shares_.begin(), shares_.end(), [&](const Share& share) {
      return share.window.id == windowId;
    });
    if (found == shares_.end()) return;
    removed = std::move(*found);
    shares_.erase(found);
    // Closing from our side keeps onClosed from running, so closed(id) does not handle this window
    // a second time.
    removed->window.session->close();
    for (PipeWireWindowStream* stream : removed->streams) {
      stream->endShare(fmt::format("Window {} is no longer shared", windowId));
    }
  }
  logger().info("Stopped sharing window {} (\"{}\")", windowId, removed->window.title);
  removed.reset();  // closes the session
  saveTokens();
  changed();
}

// Runs on the portal's thread. An id already removed by stopSharing is ignored, and unlike
// stopSharing this path neither closes the session nor saves anything for an unknown id.
void PortalShares::closed(std::uint32_t id) {
  std::string title;
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(shares_.begin(), shares_.end(),
                                    [&](const Share& share) { return share.window.id == id; });
    if (found == shares_.end()) return;
    title = found->window.title;
    for (PipeWireWindowStream* stream : found->streams) {
      stream->endShare(fmt::format("The desktop stopped sharing window {} (\"{}\")", id, title));
    }
    shares_.erase(found);
  }
  logger().warning("The desktop stopped sharing window {} (\"{}\"); share it again to stream it",
                   id, title);
  saveTokens();
  changed();
}

void PortalShares::keepTokens(std::function<void(const std::vector<std::string>&)> saved) {
  std::lock_guard lock(mutex_);
  saveTokens_ = std::move(saved);
}

void PortalShares::restore(const std::vector<std::string>& tokens) {
  // Without a persisting session the tokens are left untouched, neither opened nor saved again.
  if (!features_->canRemember()) return;
  {
    std::lock_guard lock(mutex_);
    pendingTokens_ = tokens;
  }
  for (const std::string& token : tokens) {
    {
      std::lock_guard lock(mutex_);
      // Taken out before open, whose own saveTokens would otherwise save both this token and the
      // new one the window gets. Example: tokens A and B; A opens with new token A2 and B fails as
      // unavailable, so the saved list becomes A2, B.
      std::erase(pendingTokens_, token);
    }
    bool keep = false;
    try {
      open(token);  // the window's new token replaces this one
    } catch (const CaptureError& error) {
      // Dropped only once the desktop answered (the user cancelled the dialog it opened); kept
      // when it did not get to (the portal not up yet, the host stopping).
      keep = error.code() == CaptureError::Code::unavailable;
      logger().warning("A window shared before was not shared again{}: {}",
                       keep ? " (asked again at the next start)" : "", error.what());
    }
    if (keep) {
      std::lock_guard lock(mutex_);
      pendingTokens_.push_back(token);
    }
  }
  // open saves only on success, so this records the tokens put back after failures.
  saveTokens();
}

void PortalShares::cancelPending() { bus_->interrupt(); }

void PortalShares::onSharesChanged(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  changed_ = std::move(changed);
}

// Tokens of live shares come first, then the pending ones; shares whose session gave no token add
// nothing.
void PortalShares::saveTokens() {
  std::vector<std::string> tokens;
  std::function<void(const std::vector<std::string>&)> save;
  {
    std::lock_guard lock(mutex_);
    for (const Share& share : shares_) {
      const std::string& token = share.window.session->restoreToken();
      if (!token.empty()) tokens.push_back(token);
    }
    tokens.insert(tokens.end(), pendingTokens_.begin(), pendingTokens_.end());
    save = saveTokens_;
  }
  // Called outside the lock: std::mutex is not recursive, so a callback that calls back into this
  // object would otherwise deadlock.
  if (save) save(tokens);
}

void PortalShares::changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    callback = changed_;
  }
  if (callback) callback();
}

std::vector<SharedWindow> PortalShares::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<SharedWindow> windows;
  for (const Share& share : shares_) windows.push_back(placed(share.window));
  return windows;
}

std::optional<SharedWindow> PortalShares::window(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  for (const Share& share : shares_) {
    if (share.window.id == id) return placed(share.window);
  }
  return std::nullopt;
}

// Example: x = 40000 gives floor(40000 / 32768) = 1, so window 2; a negative x names no window.
std::optional<SharedWindow> PortalShares::windowAt(double x) const {
  if (x < 0) return std::nullopt;
  return window(static_cast<std::uint32_t>(std::floor(x / kColumnWidth)) + 1);
}

// Example: window 2 at 800x600 lies at x 32768, y 0, 800 wide and 600 high.
Rect PortalShares::place(std::uint32_t id, int width, int height) {
  return Rect{(id - 1) * kColumnWidth, 0, static_cast<double>(width), static_cast<double>(height)};
}

void PortalShares::setFocused(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // The id is not checked here; focused() yields none once that window is no longer listed.
  focused_ = id;
}

std::optional<SharedWindow> PortalShares::focused() const {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = focused_;
  }
  // Looked up after the lock is released, because window() takes the same non-recursive mutex.
  return window(id);
}

void PortalShares::attach(std::uint32_t id, PipeWireWindowStream* stream) {
  std::lock_guard lock(mutex_);
  for (Share& share : shares_) {
    // A stream given an id that is not listed is not recorded, so no endShare will reach it.
    if (share.window.id == id) share.streams.push_back(stream);
  }
}

void PortalShares::detach(PipeWireWindowStream* stream) {
  std::lock_guard lock(mutex_);
  // Removes the stream from every share, so the caller need not know which window it belonged to.
  for (Share& share : shares_) std::erase(share.streams, stream);
}

}  // namespace orvalith::portal
