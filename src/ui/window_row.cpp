/*
 * Builds one row of the window list by handing the window and a fixed set of margins, spacing,
 * icon, symbol and text sizes to windowList::fillRow, which fills this row.
 */
#include "ui/window_row.h"

#include "ui/window_list_parts.h"

namespace orvalith {

WindowRow::WindowRow(const WindowInfo& window, QWidget* parent) : RoundedRow(6, parent) {
  // The object name lets a Qt style sheet or findChild address these rows.
  setObjectName("windowRow");
  windowList::fillRow(this, window,
                      {.margins = QMargins(8, 4, 8, 4),
                       .spacing = 8,
                       .iconSize = 24,
                       .iconRadius = 4,
                       .symbolSize = 24,
                       .lineSpacing = 1,
                       .titleSize = viewStyle::TextSize::caption,
                       .detailSize = viewStyle::TextSize::smallCaption,
                       .detailSeparator = " - "});
}

}  // namespace orvalith
