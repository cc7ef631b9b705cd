#pragma once

#include <QColor>
#include <QString>

#include "ui/symbol_icon.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvalith {

class OrvalithSettings;

// The few text styles and colours the tray panel and the dashboard share, in pixels so that the
// layout does not depend on the desktop's font size.
namespace viewStyle {

enum class TextSize { smallCaption = 10, caption = 11, body = 13, headline = 14, title3 = 17 };

QColor green();
QColor orange();
QColor accent();
// The window text colour at 60 % (secondary) or 35 % (tertiary) opacity.
QColor secondary();
QColor tertiary();

void setText(QWidget* widget, TextSize size, bool bold = false, bool monospace = false);
void setColor(QWidget* widget, const QColor& color);

// A label showing `symbol` at `size` pixels, drawn in `tint` when it is valid; the tint's name
// is kept in the label's "tint" property ("green", "secondary", ...) for tests.
QLabel* makeSymbolLabel(Symbol symbol, int size, const QColor& tint = {},
                        const char* tintName = "");
void setSymbolTint(QLabel* label, Symbol symbol, int size, const QColor& tint,
                   const char* tintName);

// A label that never wraps and elides nothing: one line, as the rows ask for.
QLabel* makeLabel(const QString& text, TextSize size, const QColor& color = {}, bool bold = false);

// Fills a settings tab (a fixed 450 by 350 view) with a column that scrolls vertically, and
// returns the column's layout for the tab's groups.
QVBoxLayout* makeScrollingColumn(QWidget* tab);

// A 1-pixel horizontal line between blocks or below a card's title.
QWidget* makeDivider();

// "1 active stream", "2 active streams".
QString activeStreamsText(int count);

// "2 trusted", "none trusted", or "no approval needed" when the settings ask for none.
QString trustedDevicesText(const OrvalithSettings& settings);

}  // namespace viewStyle

}  // namespace orvalith
