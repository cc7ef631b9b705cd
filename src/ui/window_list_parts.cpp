/*
 * Builds the widgets that both window lists share. These are the refresh and share buttons, the
 * stop-sharing button, the scanning and empty placeholders, and the rows. The buttons act through
 * the AppStateModel's state. Each refresh helper re-reads the state, so callers run the helpers
 * again when the state changes. The usual order is clearRows to empty the list, fillRow for each
 * window into a fresh widget, then addStopSharingButton on that row.
 */
#include "ui/window_list_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>

#include "support/main_thread.h"
#include "ui/activity_spinner.h"
#include "ui/app_state_model.h"
#include "ui/symbol_icon.h"
#include "ui/window_icon.h"

namespace orvalith::windowList {

using viewStyle::TextSize;

// The click lambda captures the model by reference, so the model must outlive the button.
QToolButton* makeRefreshButton(AppStateModel& model) {
  auto* button = new QToolButton;
  button->setObjectName("refreshWindows");
  button->setIcon(symbolIcon(Symbol::refresh));
  button->setAutoRaise(true);
  button->setToolTip("Refresh");
  // Using the button as the context object disconnects the lambda when the button is destroyed.
  QObject::connect(button, &QToolButton::clicked, button,
                   [&model] { model.state().refreshWindowList(); });
  return button;
}

QPushButton* makeShareButton(AppStateModel& model) {
  auto* button = new QPushButton("Share a window…");
  button->setObjectName("shareWindow");
  viewStyle::setText(button, TextSize::caption);
  button->setToolTip("Pick a window to stream in the desktop's own dialog");
  QObject::connect(button, &QPushButton::clicked, button, [&model] {
    // An empty executor converts to false, in which case the click does nothing.
    if (boost::asio::any_io_executor main = MainThread::executor()) {
      // Starts the share coroutine on the main-thread executor and returns at once; detached means
      // nothing waits for its result.
      boost::asio::co_spawn(main, model.state().shareWindow(), boost::asio::detached);
    }
  });
  // Sets the initial state; later changes need refreshShareButton.
  refreshShareButton(button, model.state());
  return button;
}

void refreshShareButton(QPushButton* button, const AppState& state) {
  button->setVisible(state.sharesWindows());
  // Stays visible but disabled while a share is in progress, which blocks a second one.
  button->setEnabled(!state.isSharingWindow());
}

void addStopSharingButton(QWidget* row, AppStateModel& model, std::uint32_t windowId) {
  // Adds nothing on a host that does not stream shared windows.
  if (!model.state().sharesWindows()) return;
  auto* button = new QPushButton("Stop sharing");
  button->setObjectName("stopSharing");
  viewStyle::setText(button, TextSize::smallCaption);
  QObject::connect(button, &QPushButton::clicked, button,
                   [&model, windowId] { model.state().stopSharing(windowId); });
  // `row` must already have a layout, as fillRow gives it; the button goes after the row's
  // stretching text column.
  row->layout()->addWidget(button);
}

QWidget* makeScanningRow(const QString& text, int spinnerSize, int verticalPadding) {
  auto* row = new QWidget;
  row->setObjectName("scanningRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
  layout->setSpacing(6);
  layout->addWidget(new ActivitySpinner(spinnerSize));
  layout->addWidget(viewStyle::makeLabel(text, TextSize::caption, viewStyle::secondary()));
  layout->addStretch(1);
  return row;
}

// Word wrap is turned back on here, because the longer wording from refreshEmptyLabel must fit the
// list's width.
QLabel* makeEmptyLabel(int verticalPadding) {
  QLabel* label = viewStyle::makeLabel("No capturable windows found", TextSize::caption,
                                       viewStyle::secondary());
  label->setObjectName("emptyLabel");
  label->setContentsMargins(0, verticalPadding, 0, verticalPadding);
  label->setWordWrap(true);
  return label;
}

void refreshEmptyLabel(QLabel* label, const AppState& state) {
  label->setText(state.sharesWindows()
                     ? "No window shared yet: this desktop streams only the windows you share "
                       "with Share a window…"
                     : "No capturable windows found");
}

void clearRows(QVBoxLayout* rows) {
  // takeAt(0) returns null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = rows->takeAt(0)) {
    std::unique_ptr<QLayoutItem> owned(item);
    // Deletes the item and, if it holds one, its widget. A spacer's widget() is null, so only the
    // item goes.
    std::unique_ptr<QWidget> row(owned->widget());
  }
}

// `row` must not have a layout yet, because this installs one.
void fillRow(QWidget* row, const WindowInfo& window, const RowLook& look) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(look.margins);
  layout->setSpacing(look.spacing);

  // A null pixmap means the window sent no usable icon, so the generic symbol is drawn instead.
  const QPixmap icon = windowIconPixmap(window.iconBase64, look.iconSize, look.iconRadius);
  QLabel* iconLabel;
  if (icon.isNull()) {
    iconLabel = viewStyle::makeSymbolLabel(Symbol::window, look.symbolSize, viewStyle::secondary(),
                                           "generic");
  } else {
    iconLabel = new QLabel;
    iconLabel->setPixmap(icon);
    // Records "application" in the same "tint" property that symbol labels use, so both kinds of
    // icon report which one is shown.
    iconLabel->setProperty("tint", QString("application"));
  }
  // Overrides the symbol label's own fixed size. The smaller symbol stays centred, so both kinds
  // of icon fill the same frame.
  iconLabel->setFixedSize(look.iconSize, look.iconSize);
  iconLabel->setObjectName("windowIcon");
  layout->addWidget(iconLabel);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(look.lineSpacing);
  QLabel* title = viewStyle::makeLabel(QString::fromStdString(window.title), look.titleSize);
  title->setObjectName("windowTitle");
  lines->addWidget(title);
  // With process "term", separator " · " and an 800 by 600 window, this reads "term · 800x600".
  QLabel* detail =
      viewStyle::makeLabel(QString::fromStdString(window.processName) + look.detailSeparator +
                               QString("%1x%2").arg(window.width).arg(window.height),
                           look.detailSize, viewStyle::secondary());
  detail->setObjectName("windowDetail");
  lines->addWidget(detail);
  // One line each: a long title is cut at the row's edge instead of widening the list.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addLayout(lines, 1);
}

}  // namespace orvalith::windowList
