/*
 * Maps each Symbol to a freedesktop theme icon name paired with a Qt standard pixmap, then
 * resolves it at call time: the theme icon wins when the desktop theme has it, otherwise the
 * current style's standard icon is used. Several symbols deliberately share an entry (host and
 * window, headset and controllers, audio and audioCodec), so they look the same. Nothing is
 * cached, so each call asks the theme again.
 */
#include "ui/symbol_icon.h"

#include <QApplication>
#include <QStyle>

namespace orvalith {

namespace {

// A theme name plus the standard pixmap to fall back on when the theme lacks that name.
struct ThemeIcon {
  const char* name;
  QStyle::StandardPixmap fallback;
};

// Each enumerator of Symbol has a case here, and several map to the same pair. A new enumerator
// needs its own case, or it falls through to the generic entry below.
ThemeIcon themeIcon(Symbol symbol) {
  switch (symbol) {
    case Symbol::host:
    case Symbol::window:
      return {"video-display-symbolic", QStyle::SP_ComputerIcon};
    case Symbol::openWindow:
      return {"window-new-symbolic", QStyle::SP_TitleBarMaxButton};
    case Symbol::refresh:
      return {"view-refresh-symbolic", QStyle::SP_BrowserReload};
    case Symbol::warning:
      return {"dialog-warning-symbolic", QStyle::SP_MessageBoxWarning};
    case Symbol::capture:
      return {"media-record-symbolic", QStyle::SP_DialogYesButton};
    case Symbol::inputControl:
      return {"input-mouse-symbolic", QStyle::SP_DialogYesButton};
    case Symbol::granted:
      return {"emblem-ok-symbolic", QStyle::SP_DialogApplyButton};
    case Symbol::denied:
      return {"process-stop-symbolic", QStyle::SP_DialogCancelButton};
    case Symbol::computer:
      return {"computer-symbolic", QStyle::SP_ComputerIcon};
    case Symbol::gpu:
      return {"video-single-display-symbolic", QStyle::SP_ComputerIcon};
    case Symbol::encoder:
      return {"application-x-executable-symbolic", QStyle::SP_DriveHDIcon};
    case Symbol::headset:
    case Symbol::controllers:
      return {"input-gaming-symbolic", QStyle::SP_DesktopIcon};
    case Symbol::streaming:
      return {"media-playback-start-symbolic", QStyle::SP_MediaPlay};
    case Symbol::performance:
      return {"power-profile-performance-symbolic", QStyle::SP_FileDialogDetailedView};
    case Symbol::link:
      return {"network-transmit-symbolic", QStyle::SP_DriveNetIcon};
    case Symbol::network:
      return {"network-wired-symbolic", QStyle::SP_DriveNetIcon};
    case Symbol::security:
      return {"security-high-symbolic", QStyle::SP_VistaShield};
    case Symbol::dashboard:
      return {"view-grid-symbolic", QStyle::SP_FileDialogListView};
    case Symbol::video:
      return {"video-x-generic-symbolic", QStyle::SP_MediaPlay};
    case Symbol::audio:
    case Symbol::audioCodec:
      return {"audio-volume-high-symbolic", QStyle::SP_MediaVolume};
    case Symbol::microphone:
      return {"audio-input-microphone-symbolic", QStyle::SP_MediaVolume};
    case Symbol::input:
      return {"input-keyboard-symbolic", QStyle::SP_ComputerIcon};
    case Symbol::tracking:
      return {"view-reveal-symbolic", QStyle::SP_ArrowRight};
    case Symbol::preset:
      return {"preferences-other-symbolic", QStyle::SP_FileDialogDetailedView};
    case Symbol::bitrate:
      return {"go-up-symbolic", QStyle::SP_ArrowUp};
    case Symbol::quality:
      return {"applications-graphics-symbolic", QStyle::SP_DialogYesButton};
    case Symbol::settings:
      return {"emblem-system-symbolic", QStyle::SP_FileDialogDetailedView};
    case Symbol::logs:
      return {"text-x-generic-symbolic", QStyle::SP_FileIcon};
    case Symbol::clear:
      return {"edit-delete-symbolic", QStyle::SP_TrashIcon};
    case Symbol::copy:
      return {"edit-copy-symbolic", QStyle::SP_FileIcon};
    case Symbol::about:
      return {"help-about-symbolic", QStyle::SP_MessageBoxInformation};
    case Symbol::help:
      return {"help-browser-symbolic", QStyle::SP_MessageBoxQuestion};
    case Symbol::website:
      return {"web-browser-symbolic", QStyle::SP_DriveNetIcon};
    case Symbol::community:
      return {"user-available-symbolic", QStyle::SP_MessageBoxInformation};
  }
  // Reached only by a value matching none of the cases, such as one cast from an out-of-range
  // integer; it ends on the standard file icon.
  return {"", QStyle::SP_FileIcon};
}

}  // namespace

QIcon symbolIcon(Symbol symbol) {
  const ThemeIcon icon = themeIcon(symbol);
  // QIcon::fromTheme looks the name up in the active icon theme and returns a null icon when the
  // theme does not provide it.
  QIcon themed = QIcon::fromTheme(QString::fromLatin1(icon.name));
  if (!themed.isNull()) return themed;
  // The fallback comes from the application's current style, so its look follows that style rather
  // than the icon theme.
  return QApplication::style()->standardIcon(icon.fallback);
}

}  // namespace orvalith
