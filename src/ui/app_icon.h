#pragma once

#include <QIcon>

namespace orvalith {

// The application's icon, "orvalith-host": the one the icon theme holds once the host is
// installed, else the copy built into the program (so a build tree's host shows it too).
QIcon appIcon();

// The tray's icon: the application's, with a green dot in its corner while streaming.
QIcon trayIcon(bool streaming);

}  // namespace orvalith
