#pragma once

#include <QMargins>
#include <QString>
#include <cstdint>

#include "signaling/window_info.h"
#include "ui/view_style.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace orvalith {

class AppState;
class AppStateModel;

// The pieces the tray panel's and the dashboard's window lists have in common; the two differ
// only in sizes and texts, which the callers pass.
namespace windowList {

// The "Refresh" tool button ("refreshWindows") that asks the core for a new window list.
QToolButton* makeRefreshButton(AppStateModel& model);

// "Share a window…" ("shareWindow"): opens the desktop's window picker. Shown only where the
// host streams the windows the user shares with it; `refreshShareButton` keeps it up to date.
QPushButton* makeShareButton(AppStateModel& model);
void refreshShareButton(QPushButton* button, const AppState& state);

// Puts "Stop sharing" ("stopSharing") for `windowId` at the end of `row` (filled by `fillRow`)
// where the host streams shared windows.
void addStopSharingButton(QWidget* row, AppStateModel& model, std::uint32_t windowId);

// The "scanningRow" shown while the list loads: a spinner of `spinnerSize` and `text`, with
// `verticalPadding` above and below.
QWidget* makeScanningRow(const QString& text, int spinnerSize, int verticalPadding);

// The "emptyLabel" shown when no window can be captured; `refreshEmptyLabel` words it for the
// desktop.
QLabel* makeEmptyLabel(int verticalPadding);
void refreshEmptyLabel(QLabel* label, const AppState& state);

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
