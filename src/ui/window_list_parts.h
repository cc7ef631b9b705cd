#pragma once

#include <QMargins>
#include <QString>

#include "signaling/window_info.h"
#include "ui/view_style.h"

class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace orvalith {

class AppStateModel;

// The pieces the tray panel's and the dashboard's window lists have in common; the two differ
// only in sizes and texts, which the callers pass.
namespace windowList {

// The "Refresh" tool button ("refreshWindows") that asks the core for a new window list.
QToolButton* makeRefreshButton(AppStateModel& model);

// The "scanningRow" shown while the list loads: a spinner of `spinnerSize` and `text`, with
// `verticalPadding` above and below.
QWidget* makeScanningRow(const QString& text, int spinnerSize, int verticalPadding);

// The "emptyLabel" shown when no window can be captured.
QLabel* makeEmptyLabel(int verticalPadding);

// Deletes every row (and spacer) in `rows`.
void clearRows(QVBoxLayout* rows);

// How one window row is laid out.
struct RowLook {
  QMargins margins;
  int spacing;
  int iconSize;    // the icon's square frame
  int iconRadius;  // the application icon's rounded corners
  int symbolSize;  // the generic window symbol inside the frame
  int lineSpacing;
  viewStyle::TextSize titleSize;
  viewStyle::TextSize detailSize;
  QString detailSeparator;  // between the process name and the size
};

// Fills `row` with the window's icon ("windowIcon": its application icon, or the generic window
// symbol), its title ("windowTitle") and "process<separator>WIDTHxHEIGHT" ("windowDetail").
void fillRow(QWidget* row, const WindowInfo& window, const RowLook& look);

}  // namespace windowList

}  // namespace orvalith
