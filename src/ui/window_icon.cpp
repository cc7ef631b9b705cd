/*
 * Turns a Base64 image into a square pixmap with rounded corners. Any failure along the way
 * returns a null pixmap.
 */
#include "ui/window_icon.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace orvalith {

QPixmap windowIconPixmap(const std::string& iconBase64, int size, int radius) {
  if (iconBase64.empty()) return {};
  // Aborting on decoding errors makes malformed Base64 fail as a whole instead of yielding partial
  // bytes.
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(iconBase64),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  // QImage::fromData detects the format from the bytes, so formats other than PNG load too.
  const QImage image = QImage::fromData(*decoded);
  if (image.isNull()) return {};

  QPixmap result(size, size);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
  painter.setClipPath(clip);
  // The image is stretched to fill the square, so a non-square icon loses its aspect ratio.
  painter.drawImage(QRect(0, 0, size, size), image);
  return result;
}

}  // namespace orvalith
