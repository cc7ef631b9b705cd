#pragma once

#include <QIcon>
#include <string_view>

namespace orvalith {

// The icon for one of the UI's symbol names ("macwindow", "speedometer", ...): the matching
// freedesktop theme icon, else a Qt standard icon, else an empty icon.
QIcon symbolIcon(std::string_view symbol);

}  // namespace orvalith
