/*
 * Builds one dashboard window row: it passes 8 to RoundedRow and hands the window to
 * windowList::fillRow. fillRow receives this row's margins, a 28-pixel icon frame with a 20-pixel
 * symbol, body and caption text sizes, and a bullet between spaces as the detail separator.
 */
#include "ui/dashboard_window_row.h"

#include "ui/window_list_parts.h"

namespace orvalith {

DashboardWindowRow::DashboardWindowRow(const WindowInfo& window, QWidget* parent)
    : RoundedRow(8, parent) {
  setObjectName("dashboardWindowRow");
  // The generic symbol at a third-level title size inside the 28 by 28 frame.
  windowList::fillRow(this, window,
                      {.margins = QMargins(8, 6, 8, 6),
                       .spacing = 10,
                       .iconSize = 28,
                       .iconRadius = 6,
                       .symbolSize = 20,
                       .lineSpacing = 2,
                       .titleSize = viewStyle::TextSize::body,
                       .detailSize = viewStyle::TextSize::caption,
                       .detailSeparator = QString::fromUtf8(" \u2022 ")});
}

}  // namespace orvalith
