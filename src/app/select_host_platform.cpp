/*
 * Picks the desktop, encoder and audio backends for a HostPlatform from the session's environment
 * and from probes. On a Wayland session it tries a wlroots compositor, then the desktop portal,
 * then an X11 display. Failing all three, it keeps the wlroots backends so the permission checks
 * report what is missing. On any other session it uses X11 whether or not the display answers.
 * Encoding is always x264 and audio always PulseAudio, and each choice is logged.
 */
#include "app/select_host_platform.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/portal/portal_event_poster.h"
#include "platform/portal/portal_screen_capture_service.h"
#include "platform/portal/portal_shares.h"
#include "platform/portal/portal_window_controller.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/wlroots/sway_window_controller.h"
#include "platform/wlroots/wlr_desktop_probe.h"
#include "platform/wlroots/wlr_event_poster.h"
#include "platform/wlroots/wlr_screen_capture_service.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_input_injection_probe.h"
#include "platform/x11/x11_screen_capture_service.h"
#include "platform/x11/x11_window_controller.h"
#include "platform/x11/xtest_event_poster.h"
#include "platform/x264/x264_encoder.h"
#include "support/logger.h"

namespace orvalith {

namespace {

// The session's own word first: a WAYLAND_DISPLAY left over in an X11 session's environment
// (or a nested compositor) does not make it a Wayland desktop.
bool waylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  // An unset XDG_SESSION_TYPE reads as empty, so WAYLAND_DISPLAY alone decides in that case.
  const std::string_view type = session ? session : "";
  if (type == "x11") return false;
  // For example: type "x11" with WAYLAND_DISPLAY set gives false; no type with WAYLAND_DISPLAY
  // "wayland-1" gives true; no type with an empty WAYLAND_DISPLAY gives false.
  return type == "wayland" || (display && *display);
}

// Where the session's Wayland desktop is, for the log: its display only when one is named (the
// portal needs none).
std::string waylandPlace() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display && *display) return fmt::format("Wayland display {}", display);
  return "the Wayland session (no WAYLAND_DISPLAY set)";
}

void selectX11(HostPlatform& platform) {
  platform.captureService = X11ScreenCaptureService::create();
  // The probe is held by a shared_ptr, so every copy of the function shares one probe; each call
  // runs it again.
  platform.inputInjectionMissing = [probe = std::make_shared<x11::InputInjectionProbe>()] {
    return (*probe)();
  };
  platform.eventPoster = x11::XTestEventPoster::create();
  platform.windowController = x11::X11WindowController::create();
}

void selectWlroots(HostPlatform& platform) {
  platform.captureService = std::make_shared<wlr::WlrScreenCaptureService>();
  platform.inputInjectionMissing = wlr::wlrootsInputMissing;
  platform.eventPoster = std::make_shared<wlr::WlrEventPoster>();
  platform.windowController = std::make_shared<wlr::SwayWindowController>();
}

// The desktop portal's sharing, or none (with the reason in `missing`) when it cannot share and
// drive windows here.
std::shared_ptr<portal::PortalShares> portalShares(std::string& missing) {
  try {
    auto shares = std::make_shared<portal::PortalShares>();
    // A portal that constructs but reports a lack is handled like one that throws: the reason goes
    // to `missing` and no sharing is returned.
    if (const std::optional<std::string> lacking = shares->missing()) {
      missing = *lacking;
      return nullptr;
    }
    return shares;
  } catch (const std::exception& error) {
    // Only std::exception is caught here; its message becomes the reason that selectDesktop logs.
    missing = error.what();
    return nullptr;
  }
}

void selectPortal(HostPlatform& platform, std::shared_ptr<portal::PortalShares> shares) {
  // The capture, input and window backends and windowSharing all hold the same PortalShares
  // instance.
  platform.captureService = std::make_shared<portal::PortalScreenCaptureService>(shares);
  // On the portal path, input injection is always reported as available.
  platform.inputInjectionMissing = [] { return std::optional<std::string>(); };
  platform.eventPoster = std::make_shared<portal::PortalEventPoster>(shares);
  platform.windowController = std::make_shared<portal::PortalWindowController>(shares);
  // Moved last, because the lines above still copy `shares`.
  platform.windowSharing = std::move(shares);
}

void selectDesktop(HostPlatform& platform) {
  // Resolved up front so that every X11 log line can name the display.
  const std::string display = x11::X11Connection::resolvedName({});
  if (waylandSession()) {
    const std::string wayland = waylandPlace();
    // wlroots is tried before the portal, so it wins when both are present.
    const std::optional<std::string> missing = wlr::wlrootsDesktopMissing();
    if (!missing) {
      logger().info(
          "Platform: wlroots compositor (sway) on {} for window "
          "listing, capture and input",
          wayland);
      selectWlroots(platform);
      return;
    }
    std::string portalMissing;
    if (auto shares = portalShares(portalMissing)) {
      logger().info(
          "Platform: desktop portal on {}: the host streams and drives the "
          "windows the user shares with it",
          wayland);
      selectPortal(platform, std::move(shares));
      return;
    }
    logger().info("Platform: no wlroots compositor ({}) and no desktop portal ({})", *missing,
                  portalMissing);
    // The X11 fallback needs DISPLAY to be set and a connection that opens; the result of open is
    // used only as a test.
    if (std::getenv("DISPLAY") && x11::X11Connection::open({})) {
      logger().warning(
          "Platform: {} cannot be served: {}. Using X11 display {} "
          "instead, where only X11 applications' windows are seen",
          wayland, *missing, display);
      selectX11(platform);
      return;
    }
    // The backends stay: they report what is missing, and the permission checks say so.
    logger().error(
        "Platform: {} cannot be served: {}; no X11 display answers "
        "either. Windows cannot be listed, captured or driven",
        wayland, *missing);
    selectWlroots(platform);
    return;
  }
  // Outside Wayland, X11 is chosen either way; the probe decides only between an info and a
  // warning log.
  if (x11::X11Connection::open({})) {
    logger().info("Platform: X11 display {} for window listing, capture and input", display);
  } else {
    logger().warning(
        "Platform: X11 display \"{}\" does not answer; windows cannot be listed, "
        "captured or driven",
        display);
  }
  selectX11(platform);
}

void selectEncoder(HostPlatform& platform) {
  // No hardware encoder backend yet: x264 is the one H.264 encoder there is.
  platform.encoderFactory = [] { return std::make_unique<X264Encoder>(); };
  platform.encoderType = "x264";
  logger().info("Platform: x264 for H.264 encoding");
}

void selectAudio(HostPlatform& platform) {
  // PipeWire desktops serve the same API, so this also covers them.
  platform.audioSource = std::make_shared<PulseAudioSource>();
  // PULSE_SERVER is read here only for the log line.
  const char* server = std::getenv("PULSE_SERVER");
  logger().info("Platform: PulseAudio for system audio (server: {})",
                server && *server ? server : "the session's default");
}

}  // namespace

HostPlatform selectHostPlatform() {
  // The desktop, encoder and audio choices each fill their own fields of the platform.
  HostPlatform platform;
  selectDesktop(platform);
  selectEncoder(platform);
  selectAudio(platform);
  return platform;
}

}  // namespace orvalith
