/*
 * Builds a one-line permission widget: a label, a stretch, a state icon tinted from a monochrome
 * symbol, and a button that calls the stored action. setGranted is the one place that switches the
 * icon, the button's visibility and the tooltip. The constructor calls it with false, so a new row
 * starts in the denied state.
 */
#include "ui/permission_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/symbol_icon.h"

namespace orvalith {

namespace {

constexpr int kIconSize = 16;

// The state symbol in its colour: the theme's symbolic icons are monochrome, so tint them.
QPixmap tintedSymbol(Symbol symbol, const QColor& color) {
  QPixmap pixmap = symbolIcon(symbol).pixmap(kIconSize, kIconSize);
  // A null pixmap, when the symbol yields no image, is returned untinted because there is nothing
  // to paint on.
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  // SourceIn keeps the icon's alpha and replaces its colour, so the fill lands only where the
  // symbol is opaque.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  return pixmap;
}

}  // namespace

PermissionRow::PermissionRow(const QString& label, const QString& buttonText,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(label));
  row->addStretch(1);
  icon_ = new QLabel;
  icon_->setObjectName("permissionIcon");
  row->addWidget(icon_);
  button_ = new QPushButton(buttonText);
  button_->setObjectName("permissionButton");
  button_->setFlat(false);
  QFont small = button_->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  button_->setFont(small);
  // The action is moved into the lambda, and an empty std::function turns the click into a no-op.
  connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  row->addWidget(button_);
  setGranted(false);
}

void PermissionRow::setGranted(bool granted, const QString& hint) {
  granted_ = granted;
  icon_->setPixmap(granted ? tintedSymbol(Symbol::granted, QColor(52, 199, 89))
                           : tintedSymbol(Symbol::denied, QColor(255, 59, 48)));
  icon_->setProperty("granted", granted);
  button_->setVisible(!granted);
  setToolTip(granted ? QString() : hint);
}

}  // namespace orvalith
