/*
 * Paints the whole widget as an antialiased rounded rectangle with no outline, in the palette's
 * window text colour at 3 % alpha, using the radius given at construction.
 */
#include "ui/rounded_row.h"

#include <QPainter>

namespace orvalith {

RoundedRow::RoundedRow(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RoundedRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = palette().color(QPalette::WindowText);
  fill.setAlphaF(0.03f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace orvalith
