#include "ui/application_setup.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

#include "ui/app_icon.h"

namespace orvalith {

void configureApplication() {
  QApplication::setApplicationName("Orvalith Host");
  QApplication::setApplicationVersion("0.1.0");
  // The installed desktop entry: Wayland compositors match the windows to it by this name (X11
  // desktops by the window class, the application name above).
  QGuiApplication::setDesktopFileName("orvalith-host");
  // Without a desktop environment (and offscreen) Qt knows no icon theme and may not even look in
  // the system's icon directories; the theme scripts/deps.sh installs serves.
  QStringList searchPaths = QIcon::themeSearchPaths();
  for (const QString& directory : QStandardPaths::locateAll(
           QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory)) {
    if (!searchPaths.contains(directory)) searchPaths << directory;
  }
  QIcon::setThemeSearchPaths(searchPaths);
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") {
    QIcon::setThemeName("Adwaita");
  }
  QIcon::setFallbackThemeName("Adwaita");
  QApplication::setWindowIcon(appIcon());
}

}  // namespace orvalith
