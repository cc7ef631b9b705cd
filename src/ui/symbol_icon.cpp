#include "ui/symbol_icon.h"

#include <QApplication>
#include <QStyle>
#include <array>

namespace orvalith {

namespace {

struct SymbolMapping {
  std::string_view symbol;
  const char* themeName;
  QStyle::StandardPixmap fallback;
};

constexpr std::array kSymbols = {
    SymbolMapping{"macwindow", "video-display-symbolic", QStyle::SP_ComputerIcon},
    SymbolMapping{"macwindow.on.rectangle", "video-display-symbolic", QStyle::SP_ComputerIcon},
    SymbolMapping{"macwindow.badge.plus", "window-new-symbolic", QStyle::SP_TitleBarMaxButton},
    SymbolMapping{"dot.radiowaves.up.forward", "network-transmit-symbolic",
                  QStyle::SP_DriveNetIcon},
    SymbolMapping{"exclamationmark.triangle.fill", "dialog-warning-symbolic",
                  QStyle::SP_MessageBoxWarning},
    SymbolMapping{"record.circle", "media-record-symbolic", QStyle::SP_DialogYesButton},
    SymbolMapping{"hand.tap", "input-mouse-symbolic", QStyle::SP_DialogYesButton},
    SymbolMapping{"desktopcomputer", "computer-symbolic", QStyle::SP_ComputerIcon},
    SymbolMapping{"gpu", "video-single-display-symbolic", QStyle::SP_ComputerIcon},
    SymbolMapping{"cpu", "application-x-executable-symbolic", QStyle::SP_DriveHDIcon},
    SymbolMapping{"visionpro", "input-gaming-symbolic", QStyle::SP_DesktopIcon},
    SymbolMapping{"play.circle.fill", "media-playback-start-symbolic", QStyle::SP_MediaPlay},
    SymbolMapping{"speedometer", "power-profile-performance-symbolic",
                  QStyle::SP_FileDialogDetailedView},
    SymbolMapping{"arrow.clockwise", "view-refresh-symbolic", QStyle::SP_BrowserReload},
    SymbolMapping{"square.grid.2x2", "view-grid-symbolic", QStyle::SP_FileDialogListView},
    SymbolMapping{"film", "video-x-generic-symbolic", QStyle::SP_MediaPlay},
    SymbolMapping{"speaker.wave.2", "audio-volume-high-symbolic", QStyle::SP_MediaVolume},
    SymbolMapping{"keyboard", "input-keyboard-symbolic", QStyle::SP_ComputerIcon},
    SymbolMapping{"gear", "emblem-system-symbolic", QStyle::SP_FileDialogDetailedView},
    SymbolMapping{"doc.text", "text-x-generic-symbolic", QStyle::SP_FileIcon},
    SymbolMapping{"info.circle", "help-about-symbolic", QStyle::SP_MessageBoxInformation},
    SymbolMapping{"trash", "edit-delete-symbolic", QStyle::SP_TrashIcon},
    SymbolMapping{"doc.on.doc", "edit-copy-symbolic", QStyle::SP_FileIcon},
    SymbolMapping{"lock.shield", "security-high-symbolic", QStyle::SP_VistaShield},
    SymbolMapping{"checkmark.circle.fill", "emblem-ok-symbolic", QStyle::SP_DialogApplyButton},
    SymbolMapping{"xmark.circle.fill", "process-stop-symbolic", QStyle::SP_DialogCancelButton},
    SymbolMapping{"questionmark.circle", "help-browser-symbolic", QStyle::SP_MessageBoxQuestion},
    SymbolMapping{"globe", "web-browser-symbolic", QStyle::SP_DriveNetIcon},
    SymbolMapping{"bubble.left.and.bubble.right", "user-available-symbolic",
                  QStyle::SP_MessageBoxInformation},
    SymbolMapping{"network", "network-wired-symbolic", QStyle::SP_DriveNetIcon},
    SymbolMapping{"slider.horizontal.3", "preferences-other-symbolic",
                  QStyle::SP_FileDialogDetailedView},
    SymbolMapping{"wand.and.stars", "applications-graphics-symbolic", QStyle::SP_DialogYesButton},
    SymbolMapping{"arrow.up.circle", "go-up-symbolic", QStyle::SP_ArrowUp},
    SymbolMapping{"mic", "audio-input-microphone-symbolic", QStyle::SP_MediaVolume},
    SymbolMapping{"waveform", "audio-volume-high-symbolic", QStyle::SP_MediaVolume},
    SymbolMapping{"gamecontroller", "input-gaming-symbolic", QStyle::SP_DesktopIcon},
    SymbolMapping{"move.3d", "view-reveal-symbolic", QStyle::SP_ArrowRight},
};

}  // namespace

QIcon symbolIcon(std::string_view symbol) {
  for (const SymbolMapping& mapping : kSymbols) {
    if (mapping.symbol != symbol) continue;
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(mapping.themeName));
    if (!themed.isNull()) return themed;
    return QApplication::style()->standardIcon(mapping.fallback);
  }
  return {};
}

}  // namespace orvalith
