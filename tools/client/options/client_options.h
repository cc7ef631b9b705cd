#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/packet_formats.h"

namespace orvalith {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& description) : std::runtime_error(description) {}
};

enum class ClientCommand { discover, list, stream, keyframe, input, resize, view };

struct NormalizedPoint {
  std::uint16_t x = 32767;  // 0 left edge .. 65535 right edge
  std::uint16_t y = 32767;
};

struct KeyStroke {
  std::uint8_t virtualKey = 0;  // Windows virtual-key code
  std::uint8_t modifiers = 0;   // 1 Shift, 2 Control, 4 Option, 8 Command
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A window named on the command line: by id (--window), or by a piece of its title (--title)
// that the window list resolves.
struct WindowChoice {
  std::optional<std::uint32_t> id;
  std::string title;
};

// The command line of orvalith-client.
struct ClientOptions {
  ClientCommand command = ClientCommand::list;
  std::string host = "127.0.0.1";
  bool hostGiven = false;
  std::uint16_t port = 9876;
  // Data ports to use instead of those the welcome names (a host behind port forwarding).
  std::optional<std::uint16_t> videoPort;
  std::optional<std::uint16_t> audioPort;
  std::optional<std::uint16_t> inputPort;
  std::chrono::milliseconds timeout{5000};  // per request/answer step
  bool timeoutGiven = false;
  // In the order given; stream takes one or more (one stream each), resize exactly one id.
  std::vector<WindowChoice> windows;
  // stream
  double seconds = 5;
  std::filesystem::path outDir;
  std::optional<double> keyframeEvery;
  bool audio = true;
  // Appends "<unix time ns> dark|bright" whenever the decoded centre pixel flips (latency probes).
  std::filesystem::path flipLog;
  // keyframe, input, resize (stream takes the input and resize actions too)
  std::optional<std::uint8_t> streamId;
  std::optional<NormalizedPoint> move;
  std::optional<std::uint8_t> click;  // 0 left, 1 right, 2 middle
  std::optional<std::int16_t> scroll;
  std::optional<KeyStroke> key;
  std::optional<PixelSize> resize;
  // view: the streamed window follows the viewer's size.
  bool followSize = false;
  // view: input is forwarded even when the viewer shows a window of its own desktop.
  bool forceInput = false;

  bool hasInput() const { return move || click || scroll || key; }
};

// `args` without the program name. Throws UsageError with what is wrong.
ClientOptions parseClientOptions(std::span<const std::string> args);
std::string usageText();

// The input records the options ask for, in order: move, click (down, up), scroll, key (down,
// up). Clicks and scrolls happen at the --move position, or the window's centre.
std::vector<InputEvent> inputEventsFor(const ClientOptions& options, std::uint8_t streamId);

// An input event with its 4-byte length prefix, ready for the input channel.
std::vector<std::uint8_t> inputRecord(const InputEvent& event);

}  // namespace orvalith
