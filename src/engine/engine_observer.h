#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/frame_report.h"
#include "engine/link_report.h"
#include "signaling/client_device.h"
#include "signaling/window_info.h"

namespace orvalith {

// What the engine tells the application. Every call comes on the main thread.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;

  // The servers started (true) or everything stopped (false).
  virtual void streamingChanged(bool streaming) = 0;
  // The signaling client's address text, none once it is gone.
  virtual void clientChanged(std::optional<std::string> address) = 0;
  // A client asked for the window list and got these.
  virtual void windowsListed(const std::vector<WindowInfo>& windows) = 0;
  virtual void activeStreamCountChanged(int count) = 0;
  // A stream started: the statistics begin anew.
  virtual void statisticsReset() = 0;
  virtual void frameEncoded(const FrameReport& report) = 0;
  // The video link was measured again; `std::nullopt` once no client receives video.
  virtual void linkMeasured(const std::optional<LinkReport>& report) = 0;
  // A device that is not trusted said hello: it waits for the user's approval.
  virtual void deviceAsked(const ClientDevice& device) = 0;
};

}  // namespace orvalith
