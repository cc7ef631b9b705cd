/*
 * Turns the client's command line into ClientOptions and builds the input records those options
 * ask for. parseClientOptions reads the command word first, then walks the flags with small
 * parsers for numbers, seconds, sizes and key strokes, each throwing UsageError that names the
 * flag. requireFor then checks each command's required options once all flags are seen, so flag
 * order does not matter. inputEventsFor and inputRecord turn the parsed move, click, scroll and
 * key into length-prefixed InputEvent records for the input channel.
 */
#include "options/client_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace orvalith {
namespace {

// Parses decimal or 0x-prefixed hex into long long and checks the range there, before the cast to
// T, so out-of-range input is rejected instead of wrapping: "0x1F" gives 31, and 300 for a uint8_t
// is refused.
template <typename T>
T parseNumber(std::string_view text, const char* what, long long min, long long max) {
  long long value = 0;
  int base = 10;
  // Only a text longer than two characters is treated as hex, so a bare "0x" stays decimal and
  // fails the parse.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed, so "12abc" is rejected as well as values outside [min, max].
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(
        fmt::format("{} must be a number from {} to {}, got \"{}\"", what, min, max, text));
  }
  return static_cast<T>(value);
}

// Accepts values strictly between 0 and 86400, e.g. "1.5"; stod's own exceptions, trailing
// characters and NaN all end in the same UsageError.
double parseSeconds(const std::string& text, const char* what) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && value > 0 && value < 86400) return value;
  } catch (const std::exception&) {
  }
  throw UsageError(fmt::format("{} must be a positive number of seconds, got \"{}\"", what, text));
}

// Splits at the first separator only: "10,20,30" gives "10" and "20,30", and the second part then
// fails its number parse.
std::pair<std::string, std::string> splitAt(const std::string& text, char separator,
                                            const char* what) {
  const auto at = text.find(separator);
  if (at == std::string::npos)
    throw UsageError(fmt::format("{} has no '{}': \"{}\"", what, separator, text));
  return {text.substr(0, at), text.substr(at + 1)};
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads "+"-separated parts: the first is the key and every later one a modifier OR'ed in. For
// "a+shift+ctrl" the result is virtualKey 65 and modifiers 1 | 2 = 3. An empty text or a trailing
// "+" yields an empty part and throws.
KeyStroke parseKey(const std::string& text) {
  static const std::map<std::string, std::uint8_t> kModifiers = {
      {"shift", 1}, {"control", 2}, {"ctrl", 2}, {"option", 4},
      {"alt", 4},   {"command", 8}, {"cmd", 8},  {"super", 8}};
  KeyStroke stroke;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const auto end = std::min(text.find('+', start), text.size());
    const std::string part = text.substr(start, end - start);
    if (part.empty()) throw UsageError(fmt::format("--key has an empty part: \"{}\"", text));
    if (first) {
      // A single letter or digit names its own virtual key; otherwise a number.
      if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
        stroke.virtualKey =
            static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(part[0])));
      } else {
        stroke.virtualKey = parseNumber<std::uint8_t>(part, "--key's virtual key", 1, 255);
      }
      first = false;
    } else if (const auto it = kModifiers.find(lower(part)); it != kModifiers.end()) {
      stroke.modifiers |= it->second;
    } else {
      // Modifier names match in any case; a numeric part may set any of the four bits, and
      // repeating a modifier is harmless because it is OR'ed.
      stroke.modifiers |= parseNumber<std::uint8_t>(part, "--key's modifiers", 0, 15);
    }
    start = end + 1;
  }
  return stroke;
}

// Lowercased first so "1280X720" splits like "1280x720" into 1280 and 720; each side must be 1 to
// 16384.
PixelSize parseSize(const std::string& text) {
  const auto [w, h] = splitAt(lower(text), 'x', "size");
  return PixelSize{parseNumber<std::uint32_t>(w, "width", 1, 16384),
                   parseNumber<std::uint32_t>(h, "height", 1, 16384)};
}

// Command names match exactly and are case-sensitive.
ClientCommand parseCommand(const std::string& name) {
  static const std::map<std::string, ClientCommand> kCommands = {
      {"discover", ClientCommand::discover}, {"list", ClientCommand::list},
      {"stream", ClientCommand::stream},     {"keyframe", ClientCommand::keyframe},
      {"input", ClientCommand::input},       {"resize", ClientCommand::resize},
      {"view", ClientCommand::view}};
  const auto it = kCommands.find(name);
  if (it == kCommands.end()) throw UsageError(fmt::format("unknown command \"{}\"", name));
  return it->second;
}

// Runs after every flag has been read, checking what each command cannot do without.
void requireFor(const ClientOptions& o) {
  switch (o.command) {
    case ClientCommand::stream:
      if (o.windows.empty()) throw UsageError("stream needs --window or --title");
      if (o.outDir.empty()) throw UsageError("stream needs --out DIR");
      break;
    case ClientCommand::keyframe:
      if (!o.streamId) throw UsageError("keyframe needs --stream ID");
      break;
    case ClientCommand::input:
      if (!o.streamId) throw UsageError("input needs --stream ID");
      if (!o.hasInput()) throw UsageError("input needs --move, --click, --scroll or --key");
      break;
    case ClientCommand::resize:
      // resize needs a window given by id; a window chosen by --title alone does not satisfy it.
      if (!o.streamId || o.windows.size() != 1 || !o.windows[0].id || !o.resize) {
        throw UsageError("resize needs --stream ID --window ID WxH");
      }
      break;
    case ClientCommand::view:
      // view accepts no window or exactly one.
      if (o.windows.size() > 1) throw UsageError("view shows one window");
      break;
    case ClientCommand::discover:
    case ClientCommand::list:
      break;
  }
}

}  // namespace

ClientOptions parseClientOptions(std::span<const std::string> args) {
  if (args.empty()) throw UsageError("no command given");
  ClientOptions o;
  o.command = parseCommand(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances i past the value it returns, so a flag's value is never read again as a flag; a
    // flag in last position throws naming it.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(fmt::format("{} needs a value", arg));
      return args[++i];
    };
    if (arg == "--host") {
      o.host = value();
      o.hostGiven = true;
    } else if (arg == "--port") {
      o.port = parseNumber<std::uint16_t>(value(), "--port", 1, 65535);
    } else if (arg == "--video-port") {
      o.videoPort = parseNumber<std::uint16_t>(value(), "--video-port", 1, 65535);
    } else if (arg == "--audio-port") {
      o.audioPort = parseNumber<std::uint16_t>(value(), "--audio-port", 1, 65535);
    } else if (arg == "--input-port") {
      o.inputPort = parseNumber<std::uint16_t>(value(), "--input-port", 1, 65535);
    } else if (arg == "--timeout") {
      // Seconds become whole milliseconds by truncation: 2.5 gives 2500.
      o.timeout = std::chrono::milliseconds(
          static_cast<long long>(parseSeconds(value(), "--timeout") * 1000));
      o.timeoutGiven = true;
    } else if (arg == "--window") {
      // Each --window or --title adds one choice, in order; an id entry keeps an empty title and a
      // title entry has no id.
      o.windows.push_back(
          {parseNumber<std::uint32_t>(value(), "--window", 0, 0xffffffffLL), std::string()});
    } else if (arg == "--title") {
      o.windows.push_back({std::nullopt, value()});
    } else if (arg == "--seconds") {
      o.seconds = parseSeconds(value(), "--seconds");
    } else if (arg == "--out") {
      o.outDir = value();
    } else if (arg == "--keyframe-every") {
      o.keyframeEvery = parseSeconds(value(), "--keyframe-every");
    } else if (arg == "--flip-log") {
      o.flipLog = value();
    } else if (arg == "--follow-size") {
      o.followSize = true;
    } else if (arg == "--input") {
      o.forceInput = true;
    } else if (arg == "--no-audio") {
      o.audio = false;
    } else if (arg == "--stream") {
      o.streamId = parseNumber<std::uint8_t>(value(), "--stream", 0, 255);
    } else if (arg == "--move") {
      const auto [x, y] = splitAt(value(), ',', "--move");
      o.move = NormalizedPoint{parseNumber<std::uint16_t>(x, "--move x", 0, 65535),
                               parseNumber<std::uint16_t>(y, "--move y", 0, 65535)};
    } else if (arg == "--click") {
      const std::string& button = value();
      // Encoded as 0 left, 1 right, 2 middle.
      if (button == "left")
        o.click = 0;
      else if (button == "right")
        o.click = 1;
      else if (button == "middle")
        o.click = 2;
      else
        throw UsageError(fmt::format("--click takes left, right or middle, got \"{}\"", button));
    } else if (arg == "--scroll") {
      o.scroll = parseNumber<std::int16_t>(value(), "--scroll", -32768, 32767);
    } else if (arg == "--key") {
      o.key = parseKey(value());
    } else if (arg == "--resize" || arg == "--size") {
      o.resize = parseSize(value());
    } else if (o.command == ClientCommand::resize && !arg.starts_with("--") && !o.resize) {
      o.resize = parseSize(arg);
    } else {
      throw UsageError(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  requireFor(o);
  return o;
}

// The text shown for help and after every UsageError.
std::string usageText() {
  return R"(usage: orvalith-client COMMAND [options]
  view [--host H] [--window ID | --title TEXT] [--follow-size] [--no-audio] [--input]
      show a window of the host live and play its sound; the pointer, wheel and keys over the
      picture drive it; without --host the first host that answers discovery, without a window
      a list to pick from; --follow-size resizes the streamed window with the viewer;
      a viewer showing a window of its own desktop forwards no input unless --input is given;
      Ctrl+Alt+Shift+S shows frame rate, bit rate and latency, Ctrl+Alt+Shift+Q closes
  discover [--host H] [--timeout S]
      broadcast a discovery probe (and send it to H) and print the hosts that answer
  list [--host H]
      print the host's windows: id, size, title, class, process
  stream [--host H] (--window ID | --title TEXT)... [--seconds N] --out DIR
         [--keyframe-every S] [--no-audio] [--resize WxH] [--move X,Y] [--click BUTTON]
         [--scroll DELTA] [--key VK[+MODS]] [--flip-log FILE]
      stream a window for N seconds (default 5) into DIR/video.h264, DIR/last.png and
      DIR/audio.wav, check the protocol and print statistics; each further --window or --title
      streams one more window at the same time, into DIR/video-2.h264, DIR/last-2.png...;
      the resize and input actions are sent half-way through, to the first window;
      --flip-log appends "<unix time ns> dark|bright" to FILE each time the first window's
      decoded centre turns dark or bright (for glass-to-glass measurements)
  keyframe [--host H] --stream ID
  input [--host H] --stream ID (--move X,Y | --click left|right|middle | --scroll DELTA |
        --key VK[+MODS])
      X and Y run from 0 (left, top) to 65535 (right, bottom); VK is a Windows virtual-key
      code or a letter/digit, MODS shift, control, option, command or a number
  resize [--host H] --stream ID --window ID WxH
      keyframe, input and resize open a signaling connection of their own; the host ends every
      stream when a signaling connection closes, so to act on a stream while it is recorded use
      the stream command's --keyframe-every, --resize and input options instead
common options: --port P (signaling, default 9876), --timeout S (per answer, default 5),
  --video-port P, --audio-port P, --input-port P (instead of the ports the welcome names)
default host: 127.0.0.1; the exit status is 0 only when everything followed the protocol
)";
}

// Pointer events use the --move position, or the default NormalizedPoint (32767, 32767), the
// centre. With --move 0,0 --click left the result is three events at (0, 0): move, then down and
// up with button 0.
std::vector<InputEvent> inputEventsFor(const ClientOptions& options, std::uint8_t streamId) {
  const NormalizedPoint at = options.move.value_or(NormalizedPoint{});
  std::vector<InputEvent> events;
  auto mouse = [&](std::uint8_t eventType) {
    InputEvent event;
    event.streamId = streamId;
    event.inputType = kInputMouse;
    event.eventType = eventType;
    event.x = at.x;
    event.y = at.y;
    return event;
  };
  if (options.move) events.push_back(mouse(kMouseMove));
  if (options.click) {
    // Down then up, so the host receives a complete click.
    for (std::uint8_t type : {kMouseDown, kMouseUp}) {
      InputEvent event = mouse(type);
      event.button = *options.click;
      events.push_back(event);
    }
  }
  if (options.scroll) {
    InputEvent event = mouse(kMouseScroll);
    event.scrollDelta = *options.scroll;
    events.push_back(event);
  }
  if (options.key) {
    for (std::uint8_t type : {kKeyDown, kKeyUp}) {
      InputEvent event;
      event.streamId = streamId;
      event.inputType = kInputKeyboard;
      event.eventType = type;
      // The virtual-key code travels in the button field.
      event.button = options.key->virtualKey;
      event.modifiers = options.key->modifiers;
      events.push_back(event);
    }
  }
  return events;
}

// The prefix holds InputEvent::kSize in its first byte and zeros after, which reads as a
// little-endian 32-bit length while kSize is below 256.
std::vector<std::uint8_t> inputRecord(const InputEvent& event) {
  std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(InputEvent::kSize), 0, 0, 0};
  const auto data = event.toData();
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

}  // namespace orvalith
