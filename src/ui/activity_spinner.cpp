/*
 * Paints eight spokes that fade behind the newest one. A 100 ms timer, running only between show
 * and hide events, advances step_ and repaints, so the dark spoke moves round one position per
 * tick.
 */
#include "ui/activity_spinner.h"

#include <QPainter>

namespace orvalith {

ActivitySpinner::ActivitySpinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The modulo keeps step_ in 0..7.
    step_ = (step_ + 1) % kSpokes;
    update();
  });
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const double radius = size_ / 2.0;
  QColor color = palette().color(QPalette::WindowText);
  for (int spoke = 0; spoke < kSpokes; ++spoke) {
    // The newest spoke is darkest; the trail fades behind it.
    const int age = (step_ - spoke + kSpokes) % kSpokes;
    color.setAlphaF(static_cast<float>(0.85 - 0.1 * age));
    painter.setPen(QPen(color, size_ / 8.0, Qt::SolidLine, Qt::RoundCap));
    // Each spoke runs from 45% to 90% of the radius, drawn straight up; the painter then turns 45°
    // for the next one.
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.rotate(360.0 / kSpokes);
  }
}

void ActivitySpinner::showEvent(QShowEvent*) { timer_.start(); }

void ActivitySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace orvalith
