#include "view/view_command.h"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <langinfo.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

#include "codec/base64.h"
#include "codec/opus_audio_decoder.h"
#include "session/client_session.h"
#include "session/discovery_client.h"
#include "session/packet_parser.h"
#include "session/protocol_error.h"
#include "view/sdl_audio_player.h"
#include "view/viewer_input_policy.h"
#include "view/viewer_keys.h"
#include "view/viewer_stats.h"
#include "view/viewer_window.h"

namespace orvalith {
namespace {

using Clock = std::chrono::steady_clock;

// The host turns this much scroll into one wheel click, keeping the rest for the next event.
constexpr double kScrollPerNotch = 40;
// How long a failure stays on screen before the viewer ends by itself.
constexpr auto kFailureLinger = std::chrono::seconds(3);
// Resizes of the viewer reach the host at most this often.
constexpr auto kResizeDebounce = std::chrono::milliseconds(500);
// Pictures and sound are taken from the network for at most this long before the window's own
// events get their turn again.
constexpr auto kNetworkSlice = std::chrono::milliseconds(8);
// A damaged stream asks for a key frame at most this often.
constexpr auto kKeyframeRequestInterval = std::chrono::milliseconds(500);
// The viewer window's title until a window is picked: the host lists it under this one.
constexpr std::string_view kViewerTitle = "Orvalith Viewer";

// The name SDL gives the viewer's window on the desktop (X11 class, Wayland app id): the
// executable's.
std::string programName() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

// SDL for the viewer's lifetime.
class SdlSession {
 public:
  SdlSession() {
    // X11 window titles go through the C library's character conversion: it must know UTF-8,
    // or a title with "—" in it comes out garbled (or not at all).
    std::setlocale(LC_CTYPE, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      throw ViewerError(std::string("cannot start SDL: ") + SDL_GetError());
    }
    audio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  ~SdlSession() { SDL_Quit(); }
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  bool audio() const { return audio_; }

 private:
  bool audio_ = false;
};

// Ctrl+Alt+Shift (either side of each) with `scancode`: the viewer's own keys.
bool isChord(const SDL_KeyboardEvent& key, SDL_Scancode scancode) {
  const unsigned mod = key.keysym.mod;
  return key.keysym.scancode == scancode && (mod & KMOD_CTRL) && (mod & KMOD_ALT) &&
         (mod & KMOD_SHIFT);
}

class Viewer {
 public:
  Viewer(const ClientOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {}

  int run();

 private:
  enum class Outcome { closed, failed };

  std::string resolveHost();
  // Waits for the host's user to approve this device; false when the viewer was closed first.
  bool awaitApproval(const WelcomeMessage& welcome);
  // The window to stream: from the options, or picked by the user in the viewer window; none
  // when the user closed the viewer first.
  std::optional<WindowInfo> chooseWindow(const std::vector<WindowInfo>& windows);
  // Whether pointer and keys go to the host: not when this viewer shows its own desktop.
  void decideInput(const std::vector<WindowInfo>& windows);
  Outcome stream();
  // Returns false when the viewer should stop (closed or the chord).
  bool handleSdlEvent(const SDL_Event& event);
  // Returns an outcome when the stream ended.
  std::optional<Outcome> handleNetworkEvent(ClientEvent& event);
  void decodeVideo(const ClientEvent& event);
  void showPicture();
  void sendInput(InputEvent event);
  void sendPointer(std::uint8_t type, int x, int y, std::uint8_t button = 0,
                   std::int16_t delta = 0);
  // Lets go of every key and button still held on the host.
  void releaseAll();
  Outcome fail(const std::string& description);

  const ClientOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  // First, so that SDL ends after every window, texture and device made with it.
  std::optional<SdlSession> sdl_;
  std::unique_ptr<ViewerWindow> window_;
  std::unique_ptr<SdlAudioPlayer> audio_;
  std::optional<ClientSession> session_;
  std::string hostName_;
  H264Decoder decoder_;
  OpusAudioDecoder opus_;
  ViewerStats stats_;
  WindowInfo streamed_;
  std::uint8_t streamId_ = 0;
  int configWidth_ = 0;
  int configHeight_ = 0;
  int windowWidth_ = 0;  // the streamed window's size: from the list, then from window_resized
  int windowHeight_ = 0;
  // The newest decoded picture waits here until the window gets its turn.
  std::optional<std::pair<Clock::time_point, std::size_t>> pendingPicture_;
  Clock::duration pendingDecodeTime_{};
  Clock::time_point lastKeyframeRequest_{};
  bool sizedToPicture_ = false;
  bool overlay_ = false;
  Clock::time_point overlayRefreshed_{};
  std::optional<Clock::time_point> resizeDue_;
  Clock::time_point lastResizeSent_{};
  std::set<std::uint8_t> keysDown_;
  std::set<std::uint8_t> buttonsDown_;
  bool forwardInput_ = true;
};

std::string Viewer::resolveHost() {
  if (options_.hostGiven) return options_.host;
  std::vector<std::string> notes;
  // A host on this computer answers too, where broadcasts do not reach it.
  const auto hosts = discoverHosts(
      std::string("127.0.0.1"),
      std::min<std::chrono::milliseconds>(options_.timeout, std::chrono::seconds(2)), notes);
  for (const auto& note : notes) fmt::print(err_, "note: {}\n", note);
  if (hosts.empty()) throw ViewerError("no host answered discovery on the network; give --host");
  fmt::print(out_, "found \"{}\" at {}\n", hosts.front().hostName, hosts.front().address);
  return hosts.front().address;
}

bool Viewer::awaitApproval(const WelcomeMessage& welcome) {
  const std::string notice = fmt::format(
      "\"{}\" asks its user to approve this device.\nAllow it there: in its tray panel, or with "
      "orvalith-host --approve and this computer's address.",
      welcome.hostName);
  fmt::print(err_, "{}\n", notice);
  window_->setMessage(notice);
  window_->render();
  const auto deadline = Clock::now() + ClientSession::kApprovalWait;
  while (Clock::now() < deadline) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) return false;
      if (event.type == SDL_KEYDOWN && isChord(event.key, SDL_SCANCODE_Q)) return false;
      if (event.type == SDL_WINDOWEVENT) window_->render();
    }
    if (session_->approval(Clock::now() + std::chrono::milliseconds(50))) {
      window_->setMessage({});
      return true;
    }
  }
  throw ViewerError(fmt::format("\"{}\" did not approve this device within {} min",
                                welcome.hostName, ClientSession::kApprovalWait.count()));
}

std::optional<WindowInfo> Viewer::chooseWindow(const std::vector<WindowInfo>& windows) {
  if (!options_.windows.empty()) {
    const WindowChoice& choice = options_.windows.front();
    for (const WindowInfo& window : windows) {
      if (choice.id ? window.id == *choice.id
                    : window.title.find(choice.title) != std::string::npos) {
        return window;
      }
    }
    throw ViewerError(choice.id ? fmt::format("the host lists no window {}", *choice.id)
                                : fmt::format("no window title contains \"{}\"", choice.title));
  }
  if (windows.empty()) throw ViewerError("the host lists no windows");
  std::vector<ViewerChoice> choices;
  for (const WindowInfo& window : windows) {
    ViewerChoice choice;
    choice.text = fmt::format("{}  ({}x{})", window.title.empty() ? window.className : window.title,
                              window.width, window.height);
    if (auto icon = decodeBase64(window.iconBase64)) choice.iconPng = std::move(*icon);
    choices.push_back(std::move(choice));
  }
  window_->setChoices(choices);
  window_->setTitle(fmt::format("Orvalith Viewer — {}: pick a window", hostName_));
  while (true) {
    window_->render();
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, 100)) continue;
    if (event.type == SDL_QUIT) return std::nullopt;
    if (event.type == SDL_KEYDOWN && isChord(event.key, SDL_SCANCODE_Q)) return std::nullopt;
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
      if (const auto row = window_->choiceAt(event.button.y)) return windows[*row];
    }
  }
}

int Viewer::run() {
  try {
    sdl_.emplace();
    const std::string host = resolveHost();
    window_ = std::make_unique<ViewerWindow>(std::string(kViewerTitle));
    window_->setMessage(fmt::format("Connecting to {}…", host));
    window_->render();
    session_.emplace(host, options_.port, options_.timeout, "viewer");
    const WelcomeMessage welcome = session_->sayHello();
    hostName_ = welcome.hostName;
    if (welcome.requiresAuth && !awaitApproval(welcome)) return 0;
    session_->connectData(ClientChannel::video, options_.videoPort);
    session_->connectData(ClientChannel::input, options_.inputPort);
    if (options_.audio && sdl_->audio()) {
      session_->connectData(ClientChannel::audio, options_.audioPort);
      try {
        audio_ = std::make_unique<SdlAudioPlayer>();
      } catch (const std::exception& error) {
        fmt::print(err_, "note: {}; playing no sound\n", error.what());
      }
    }
    window_->setMessage({});
    const std::vector<WindowInfo> windows = session_->requestWindowList();
    decideInput(windows);
    const auto chosen = chooseWindow(windows);
    if (!chosen) return 0;
    streamed_ = *chosen;
    windowWidth_ = streamed_.width;
    windowHeight_ = streamed_.height;
    const StreamStartedMessage started = session_->startStream(streamed_.id);
    streamId_ = started.streamId;
    window_->setTitle(fmt::format("{} — {}{}", kViewerTitle, streamed_.title,
                                  forwardInput_ ? "" : " — input not forwarded (own desktop)"));
    window_->setMessage("Waiting for the first picture…");
    window_->render();
    fmt::print(out_, "viewing window {} (\"{}\") as stream {}, drawn by SDL's {} renderer\n",
               streamed_.id, streamed_.title, streamId_, window_->rendererName());
    const Outcome outcome = stream();
    fmt::print(out_, "{}\n", stats_.report());
    if (audio_ && audio_->drops() > 0) {
      fmt::print(out_, "{} audio packets dropped to keep the sound in time\n", audio_->drops());
    }
    return outcome == Outcome::closed ? 0 : 1;
  } catch (const std::exception& error) {
    fmt::print(err_, "error: {}\n", error.what());
    return 2;
  }
}

void Viewer::decideInput(const std::vector<WindowInfo>& windows) {
  ViewerPlace place;
  place.hostOnThisComputer = session_->connection().hostOnThisComputer();
  place.title = kViewerTitle;
  place.x11Window = window_->x11Window();
  place.programName = programName();
  const ViewerInputDecision decision = decideViewerInput(place, windows, options_.forceInput);
  forwardInput_ = decision.forward;
  if (!forwardInput_) fmt::print(err_, "note: {}\n", decision.reason);
}

Viewer::Outcome Viewer::stream() {
  while (true) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (!handleSdlEvent(event)) {
        releaseAll();
        // Pictures and sound still under way are of no use now.
        session_->stopStream(streamId_, [](ClientEvent&) {});
        session_->connection().closeSignaling(options_.timeout);
        return Outcome::closed;
      }
    }
    const auto now = Clock::now();
    if (resizeDue_ && now >= *resizeDue_) {
      resizeDue_.reset();
      lastResizeSent_ = now;
      const auto [width, height] = window_->size();
      WindowResizeMessage resize;
      resize.streamId = streamId_;
      resize.windowId = streamed_.id;
      resize.width = static_cast<std::uint32_t>(width);
      resize.height = static_cast<std::uint32_t>(height);
      session_->send(resize);
    }
    if (overlay_ && now - overlayRefreshed_ >= std::chrono::milliseconds(500)) {
      overlayRefreshed_ = now;
      window_->setOverlay(stats_.overlayLines(now));
      window_->render();
    }
    // Everything that has arrived, within a slice: each picture is decoded, the newest shown.
    const auto sliceEnd = Clock::now() + kNetworkSlice;
    auto next = session_->nextEvent(now + std::chrono::milliseconds(4));
    while (next) {
      if (const auto outcome = handleNetworkEvent(*next)) return *outcome;
      if (Clock::now() >= sliceEnd) break;
      next = session_->nextEvent(Clock::now());
    }
    showPicture();
  }
}

bool Viewer::handleSdlEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      return false;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        if (options_.followSize) {
          resizeDue_ = std::max(Clock::now(), lastResizeSent_ + kResizeDebounce);
        }
        window_->render();
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        window_->render();
      }
      return true;
    case SDL_MOUSEMOTION:
      sendPointer(kMouseMove, event.motion.x, event.motion.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const std::uint8_t button = event.button.button == SDL_BUTTON_LEFT     ? 0
                                  : event.button.button == SDL_BUTTON_RIGHT  ? 1
                                  : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                             : 255;
      if (button == 255) return true;
      sendPointer(event.type == SDL_MOUSEBUTTONDOWN ? kMouseDown : kMouseUp, event.button.x,
                  event.button.y, button);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      const double notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.preciseY
                                                                             : event.wheel.preciseY;
      const auto delta = static_cast<std::int16_t>(
          std::clamp(std::lround(notches * kScrollPerNotch), -32768L, 32767L));
      if (delta != 0) sendPointer(kMouseScroll, event.wheel.mouseX, event.wheel.mouseY, 0, delta);
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (isChord(event.key, SDL_SCANCODE_Q)) return event.type != SDL_KEYDOWN;
      if (isChord(event.key, SDL_SCANCODE_S)) {
        if (event.type == SDL_KEYDOWN && !event.key.repeat) {
          overlay_ = !overlay_;
          window_->setOverlay(overlay_ ? stats_.overlayLines(Clock::now())
                                       : std::vector<std::string>{});
          window_->render();
        }
        return true;
      }
      const auto key = virtualKeyFor(event.key.keysym.scancode);
      if (!key) return true;
      InputEvent input;
      input.inputType = kInputKeyboard;
      input.eventType = event.type == SDL_KEYDOWN ? kKeyDown : kKeyUp;
      input.button = *key;
      input.modifiers = modifierBits(event.key.keysym.mod);
      if (event.type == SDL_KEYDOWN) {
        keysDown_.insert(*key);
      } else {
        keysDown_.erase(*key);
      }
      sendInput(input);
      return true;
    }
    default:
      return true;
  }
}

void Viewer::sendPointer(std::uint8_t type, int x, int y, std::uint8_t button, std::int16_t delta) {
  const ViewRect picture = window_->pictureArea();
  // While a button is held the pointer may leave the picture: its release must still arrive.
  const bool held = !buttonsDown_.empty() || type == kMouseUp;
  const auto at = held ? clampedPosition(picture, x, y) : normalizedPosition(picture, x, y);
  if (!at) return;  // over the bars beside the picture
  if (type == kMouseDown) buttonsDown_.insert(button);
  if (type == kMouseUp && buttonsDown_.erase(button) == 0) return;  // pressed outside the picture
  InputEvent input;
  input.inputType = kInputMouse;
  input.eventType = type;
  input.x = at->x;
  input.y = at->y;
  input.button = button;
  input.scrollDelta = delta;
  sendInput(input);
}

void Viewer::releaseAll() {
  for (const std::uint8_t key : keysDown_) {
    InputEvent input;
    input.inputType = kInputKeyboard;
    input.eventType = kKeyUp;
    input.button = key;
    sendInput(input);
  }
  keysDown_.clear();
  const auto [width, height] = window_->size();
  for (const std::uint8_t button : std::set<std::uint8_t>(buttonsDown_)) {
    sendPointer(kMouseUp, width / 2, height / 2, button);
  }
}

void Viewer::sendInput(InputEvent event) {
  if (!forwardInput_) return;
  event.streamId = streamId_;
  session_->connection().sendInput(inputRecord(event));
}

std::optional<Viewer::Outcome> Viewer::handleNetworkEvent(ClientEvent& event) {
  switch (event.kind) {
    case ClientEvent::Kind::closed:
      if (event.channel == ClientChannel::signaling || event.channel == ClientChannel::video) {
        return fail(fmt::format("Lost the connection to {} ({})", hostName_, event.reason));
      }
      return std::nullopt;
    case ClientEvent::Kind::message: {
      if (event.text == streamStoppedText(streamId_)) {
        return fail(fmt::format("{} stopped the stream", hostName_));
      }
      const std::string type = messageTypeOf(event.text);
      if (type == "stream_config") {
        if (const auto config = decodeMessage<StreamConfigMessage>(event.text);
            config && config->streamId == streamId_) {
          configWidth_ = static_cast<int>(config->width);
          configHeight_ = static_cast<int>(config->height);
        }
      } else if (type == "window_resized") {
        if (const auto resized = decodeMessage<WindowResizedMessage>(event.text);
            resized && resized->streamId == streamId_ && resized->success) {
          windowWidth_ = static_cast<int>(resized->width);
          windowHeight_ = static_cast<int>(resized->height);
        }
      } else if (type == "error") {
        if (const auto error = decodeMessage<ErrorMessage>(event.text)) {
          fmt::print(err_, "host: error {}: {}\n", error->code, error->message);
          window_->setMessage(error->message);
          window_->render();
        }
      }
      return std::nullopt;
    }
    case ClientEvent::Kind::packet:
      if (event.channel == ClientChannel::video) {
        decodeVideo(event);
      } else if (event.channel == ClientChannel::audio && audio_) {
        try {
          const auto packet = parseAudioPacket(event.packet);
          audio_->play(opus_.decode(packet.opusPacket));
        } catch (const std::exception& error) {
          fmt::print(err_, "note: an audio packet was lost: {}\n", error.what());
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

void Viewer::decodeVideo(const ClientEvent& event) {
  ReceivedVideoPacket packet;
  try {
    packet = parseVideoPacket(event.packet);
  } catch (const ProtocolError& error) {
    fmt::print(err_, "note: a malformed video packet was dropped: {}\n", error.what());
    return;
  }
  if (packet.header.streamId != streamId_) return;
  const auto decodeStart = Clock::now();
  try {
    if (!decoder_.decode(packet.accessUnit)) return;
  } catch (const DecoderError& error) {
    // The last good picture stays; the next key frame repairs the stream.
    if (Clock::now() - lastKeyframeRequest_ >= kKeyframeRequestInterval) {
      lastKeyframeRequest_ = Clock::now();
      fmt::print(err_, "note: {}; asking for a key frame\n", error.what());
      KeyframeRequestMessage request;
      request.streamId = streamId_;
      session_->send(request);
    }
    return;
  }
  pendingDecodeTime_ = Clock::now() - decodeStart;
  pendingPicture_ = std::pair{event.at, packet.accessUnit.size()};
}

void Viewer::showPicture() {
  if (!pendingPicture_) return;
  const auto picture = decoder_.lastYuv();
  // The picture is padded to whole macroblocks: show the streamed window's own size when it
  // fits the picture, else the configured one (both come over another connection than the
  // pictures, so either may be ahead of them for a moment), else the whole picture.
  const auto visible = [](int decoded, std::initializer_list<int> sizes) {
    for (const int size : sizes) {
      if (size > 0 && size <= decoded && decoded - size < 16) return size;
    }
    return decoded;
  };
  const int width = visible(picture->width, {windowWidth_, configWidth_});
  const int height = visible(picture->height, {windowHeight_, configHeight_});
  // The viewer opens at the streamed window's size, unless the viewer's size drives it.
  if (!sizedToPicture_ && !options_.followSize) window_->fitTo(width, height);
  sizedToPicture_ = true;
  window_->setMessage({});
  window_->setPicture(*picture, width, height);
  window_->render();
  stats_.pictureShown(pendingPicture_->first, pendingDecodeTime_, Clock::now(),
                      pendingPicture_->second);
  pendingPicture_.reset();
}

Viewer::Outcome Viewer::fail(const std::string& description) {
  fmt::print(err_, "error: {}\n", description);
  window_->setMessage(description + "\nThe viewer closes in a few seconds.");
  window_->render();
  const auto deadline = Clock::now() + kFailureLinger;
  while (Clock::now() < deadline) {
    SDL_Event event;
    if (!SDL_WaitEventTimeout(&event, 100)) continue;
    if (event.type == SDL_QUIT) break;
    if (event.type == SDL_WINDOWEVENT) window_->render();
  }
  return Outcome::failed;
}

}  // namespace

int runView(const ClientOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return Viewer(options, out, err).run();
  } catch (const std::exception& error) {  // the decoders, made before anything else
    fmt::print(err, "error: {}\n", error.what());
    return 2;
  }
}

}  // namespace orvalith
