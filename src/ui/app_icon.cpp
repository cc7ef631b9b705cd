/*
 * Supplies the application icon, from the icon theme or else the built-in resource. For streaming,
 * it builds a tray variant by rendering a pixmap at each tray size and painting a dot into its
 * lower-right corner.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace orvalith {

namespace {

constexpr const char* kThemeName = "orvalith-host";
constexpr const char* kBuiltIn = ":/icons/orvalith-host.svg";

// The sizes trays ask for.
constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};

QPixmap withStreamingDot(const QIcon& icon, int size) {
  QPixmap pixmap = icon.pixmap(size, size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The dot is 45% of the size. At 32 px it is 14.4 px across, with a white outline of max(1, 2) =
  // 2 px.
  const qreal diameter = size * 0.45;
  const QRectF dot(size - diameter, size - diameter, diameter, diameter);
  painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
  painter.setBrush(QColor(0x2f, 0xb3, 0x44));
  // The half-pixel inset keeps the antialiased outline inside the pixmap's edge.
  painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  return pixmap;
}

}  // namespace

QIcon appIcon() {
  return QIcon::fromTheme(QString::fromLatin1(kThemeName), QIcon(QString::fromLatin1(kBuiltIn)));
}

QIcon trayIcon(bool streaming) {
  const QIcon icon = appIcon();
  if (!streaming) return icon;
  QIcon badged;
  // Pixmaps exist only for the listed sizes; QIcon scales one of them for any other request.
  for (const int size : kTraySizes) badged.addPixmap(withStreamingDot(icon, size));
  return badged;
}

}  // namespace orvalith
