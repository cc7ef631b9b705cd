#include "ui/application_setup.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

#include "ui/symbol_icon.h"

namespace orvalith {

void configureApplication() {
  QApplication::setApplicationName("Orvalith Host");
  QApplication::setApplicationVersion("0.1.0");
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
  QApplication::setWindowIcon(symbolIcon("macwindow.on.rectangle"));
}

}  // namespace orvalith
