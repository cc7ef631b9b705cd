/*
 * Holds the shared styling helpers the views use: fixed colours, palette-derived colours,
 * pixel-sized fonts, tinted symbol labels, one-line labels, a scrolling column for settings tabs,
 * dividers and two status texts. The palette-based colours are read from the application palette
 * on each call, so a widget keeps the colour it got when it was styled. setSymbolTint records the
 * tint name on the label next to the pixmap it draws.
 */
#include "ui/view_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/orvalith_settings.h"
#include "ui/symbol_icon.h"

namespace orvalith::viewStyle {

namespace {

// Window text colour with its alpha replaced, so it follows light and dark palettes.
QColor windowTextAt(double opacity) {
  QColor color = QApplication::palette().color(QPalette::WindowText);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

// Keeps the source's alpha and replaces every colour with `tint`, giving a one-colour silhouette
// of the icon.
QPixmap tinted(const QPixmap& source, const QColor& tint) {
  QPixmap result(source.size());
  // Copies the device pixel ratio so that a high-DPI pixmap keeps its logical size.
  result.setDevicePixelRatio(source.devicePixelRatio());
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, source);
  // SourceIn paints the fill only where the pixmap already has coverage, with that coverage as
  // alpha.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), tint);
  return result;
}

}  // namespace

QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(0xe8, 0x83, 0x0c); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor secondary() { return windowTextAt(0.6); }
// 38 % opacity.
QColor tertiary() { return windowTextAt(0.38); }

// The enum value is the pixel size, so TextSize::body gives 13 px. Monospace starts from the
// system fixed font, otherwise from the widget's current font.
void setText(QWidget* widget, TextSize size, bool bold, bool monospace) {
  QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : widget->font();
  font.setPixelSize(static_cast<int>(size));
  // A headline is always bold, whatever `bold` says.
  font.setBold(bold || size == TextSize::headline);
  widget->setFont(font);
}

// Sets the three text roles, so labels, editable text and button captions all take the colour.
void setColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

QLabel* makeSymbolLabel(Symbol symbol, int size, const QColor& tint, const char* tintName) {
  auto* label = new QLabel;
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignCenter);
  setSymbolTint(label, symbol, size, tint, tintName);
  return label;
}

void setSymbolTint(QLabel* label, Symbol symbol, int size, const QColor& tint,
                   const char* tintName) {
  QPixmap pixmap = symbolIcon(symbol).pixmap(size, size);
  // A default QColor is invalid, so leaving out the tint draws the icon in its own colours, as a
  // null pixmap is also drawn.
  label->setPixmap(tint.isValid() && !pixmap.isNull() ? tinted(pixmap, tint) : pixmap);
  // Set on every call, so re-tinting also replaces the recorded name.
  label->setProperty("tint", QString::fromLatin1(tintName));
}

QLabel* makeLabel(const QString& text, TextSize size, const QColor& color, bool bold) {
  auto* label = new QLabel(text);
  // Plain text, so a title that looks like markup shows literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  setText(label, size, bold);
  if (color.isValid()) setColor(label, color);
  return label;
}

// The tab gets a margin-free outer layout holding a frameless scroll area. The returned layout
// belongs to the inner content widget.
QVBoxLayout* makeScrollingColumn(QWidget* tab) {
  auto* outer = new QVBoxLayout(tab);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // Resizable content follows the viewport's width; with the horizontal bar off, the content can
  // only grow downward and scroll vertically.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(6);
  scroll->setWidget(content);
  return layout;
}

QWidget* makeDivider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // The frame draws with the window text role, here at 12 % opacity.
  setColor(line, windowTextAt(0.12));
  return line;
}

QString trustedDevicesText(const OrvalithSettings& settings) {
  // When approval is off this text wins, however many devices are trusted.
  if (!settings.requireApproval()) return "no approval needed";
  const auto count = settings.devices().trusted.size();
  return count == 0 ? QString("none trusted") : QString("%1 trusted").arg(count);
}

// Only a count of exactly 1 is singular: 0 gives "0 active streams".
QString activeStreamsText(int count) {
  return QString::number(count) + " active stream" + (count == 1 ? "" : "s");
}

}  // namespace orvalith::viewStyle
