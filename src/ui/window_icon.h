#pragma once

#include <QPixmap>
#include <string>

namespace orvalith {

// A window's application icon from its Base64 PNG, scaled to `size` square pixels with corners
// rounded to `radius`. Null when the text is empty, not Base64, or not an image: the caller then
// shows the generic window symbol.
QPixmap windowIconPixmap(const std::string& iconBase64, int size, int radius);

}  // namespace orvalith
