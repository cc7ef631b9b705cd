/*
 * Draws an ellipse filling the fixed-size widget, its colour chosen from on_. setOn schedules a
 * repaint only when the state actually changes.
 */
#include "ui/status_dot.h"

#include <QPainter>

namespace orvalith {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

void StatusDot::setOn(bool on) {
  // Skipping equal values avoids a needless repaint.
  if (on_ == on) return;
  on_ = on;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor color = on_ ? QColor(52, 199, 89) : QColor(142, 142, 147);
  if (!on_) color.setAlphaF(0.4);
  painter.setBrush(color);
  painter.drawEllipse(rect());
}

}  // namespace orvalith
