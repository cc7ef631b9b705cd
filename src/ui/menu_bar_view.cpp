/*
 * Builds the tray popup panel as a column of blocks separated by dividers (header, permission
 * prompt, device requests, status, window list and footer) and keeps it in step with the
 * AppStateModel. The constructor builds every widget once and keeps pointers to the ones that
 * change. After that, model signals go to three updaters: rebuildWindowList recreates the window
 * rows, refreshStatistics rewrites the statistics and link lines, and refresh sets every other
 * text and visibility and ends by calling refreshStatistics. Showing the panel reruns the
 * permission checks. Window-level actions leave the panel only as signals.
 */
#include "ui/menu_bar_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/link_line.h"
#include "ui/app_state_model.h"
#include "ui/device_requests_view.h"
#include "ui/status_dot.h"
#include "ui/symbol_icon.h"
#include "ui/view_style.h"
#include "ui/window_list_parts.h"
#include "ui/window_row.h"

namespace orvalith {

using viewStyle::TextSize;

namespace {

// Shown in the header under the title, after a "v" prefix.
constexpr const char* kVersion = "0.1.0";

// A block of the panel: 16 pixels of horizontal padding, the given vertical padding and spacing.
QVBoxLayout* makeBlock(QWidget* block, int verticalPadding, int spacing) {
  // The layout is installed on `block` through its constructor, so callers only add children. For
  // example, makeBlock(header, 12, 0) gives margins of 16, 12, 16, 12 and no spacing.
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(16, verticalPadding, 16, verticalPadding);
  layout->setSpacing(spacing);
  return layout;
}

// A status row: a 14-pixel symbol in `tint`, then caption-size text.
QWidget* makeStatusRow(Symbol symbol, QLabel*& icon, QLabel*& text,
                       const QColor& tint = viewStyle::secondary(),
                       const char* tintName = "secondary") {
  // The icon and text labels come back through the reference parameters so callers can keep the
  // ones they update later. Callers that never change the icon pass a scratch pointer, which each
  // call overwrites.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  icon = viewStyle::makeSymbolLabel(symbol, 14, tint, tintName);
  layout->addWidget(icon);
  text = viewStyle::makeLabel({}, TextSize::caption);
  // An Ignored horizontal policy lets the label's size hint be disregarded, so a long GPU name or
  // link line is cut to the fixed panel width instead of widening the row.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(text, 1);
  return row;
}

// The button stretches across the block but keeps a fixed height, with its icon and text aligned
// left.
QPushButton* makeWideButton(const QString& text, Symbol symbol, const char* name) {
  auto* button = new QPushButton(symbolIcon(symbol), text);
  button->setObjectName(name);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setStyleSheet("text-align: left; padding: 4px 8px;");
  return button;
}

}  // namespace

// As a Qt::Popup the panel closes when the user clicks outside it. The constructor adds the blocks
// top to bottom; the first divider is kept in permissionsDivider_ so refresh can hide it together
// with the warning.
MenuBarView::MenuBarView(AppStateModel& model, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), model_(model) {
  setObjectName("menuBarView");
  setFixedWidth(kWidth);
  setAutoFillBackground(true);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(makeHeader());
  permissionsDivider_ = viewStyle::makeDivider();
  stack->addWidget(permissionsDivider_);
  stack->addWidget(makePermissionsWarning());
  stack->addWidget(viewStyle::makeDivider());
  auto* deviceRequests = new DeviceRequestsView(model_);
  // The device-requests view's own margins are replaced so it lines up with the 16-pixel
  // horizontal padding that makeBlock gives the other blocks.
  deviceRequests->layout()->setContentsMargins(16, 12, 16, 12);
  stack->addWidget(deviceRequests);
  stack->addWidget(makeStatusSection());
  stack->addWidget(viewStyle::makeDivider());
  stack->addWidget(makeWindowListSection());
  stack->addWidget(viewStyle::makeDivider());
  stack->addWidget(makeFooter());

  // One signal names the field that changed. For availableWindows the rows are rebuilt and then
  // refresh runs, because the field is not stats. For stats only refreshStatistics runs, so
  // frequent statistics updates skip the full refresh. Any other field runs refresh alone.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::availableWindows) rebuildWindowList();
    field == AppStateField::stats ? refreshStatistics() : refresh();
  });
  connect(&model_, &AppStateModel::permissionsChanged, this, &MenuBarView::refresh);
  // The panel is filled once from the current state so it is correct before the first signal
  // arrives.
  rebuildWindowList();
  refresh();
}

QWidget* MenuBarView::makeHeader() {
  auto* header = new QWidget;
  header->setObjectName("headerSection");
  auto* row = new QHBoxLayout;
  // The row is nested in a block so the header gets the same 16-pixel side padding as the blocks
  // below it.
  makeBlock(header, 12, 0)->addLayout(row);
  row->setSpacing(10);
  row->addWidget(viewStyle::makeSymbolLabel(Symbol::host, 28, viewStyle::accent(), "accent"));

  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  titles->addWidget(viewStyle::makeLabel("Orvalith Host", TextSize::headline));
  titles->addWidget(
      viewStyle::makeLabel(QString("v") + kVersion, TextSize::caption, viewStyle::secondary()));
  row->addLayout(titles);
  row->addStretch(1);

  // refresh switches this dot on and off from the state's isStreaming.
  streamingDot_ = new StatusDot;
  streamingDot_->setObjectName("streamingDot");
  row->addWidget(streamingDot_);

  auto* open = new QToolButton;
  open->setObjectName("openMainWindowIcon");
  open->setIcon(symbolIcon(Symbol::openWindow));
  open->setAutoRaise(true);
  open->setToolTip("Open Orvalith Host window");
  // This icon and the footer's "Open Orvalith Host" button emit the same signal.
  connect(open, &QToolButton::clicked, this, &MenuBarView::showMainWindowRequested);
  row->addWidget(open);
  return header;
}

QWidget* MenuBarView::makePermissionsWarning() {
  // The whole block is kept so refresh can hide it while both permissions are held.
  permissionsWarning_ = new QWidget;
  permissionsWarning_->setObjectName("permissionsWarning");
  QVBoxLayout* block = makeBlock(permissionsWarning_, 10, 8);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  heading->addWidget(
      viewStyle::makeSymbolLabel(Symbol::warning, 14, viewStyle::orange(), "orange"));
  heading->addWidget(
      viewStyle::makeLabel("Permissions Required", TextSize::body, viewStyle::orange(), true));
  heading->addStretch(1);
  block->addLayout(heading);

  // The lambdas hold the Permissions object by reference, so it must outlive the panel. The grant
  // buttons each call one recheck function, while "Check Again" runs both check functions through
  // recheckPermissions.
  Permissions& permissions = model_.state().permissions();
  grantCapture_ = makeWideButton("Grant Window Capture", Symbol::capture, "grantCapture");
  connect(grantCapture_, &QPushButton::clicked, this,
          [&permissions] { permissions.recheckCapture(); });
  block->addWidget(grantCapture_);

  grantInput_ = makeWideButton("Grant Input Control", Symbol::inputControl, "grantInput");
  connect(grantInput_, &QPushButton::clicked, this,
          [&permissions] { permissions.recheckInputInjection(); });
  block->addWidget(grantInput_);

  auto* checkAgain = new QPushButton("Check Again");
  checkAgain->setObjectName("checkAgain");
  viewStyle::setText(checkAgain, TextSize::caption);
  connect(checkAgain, &QPushButton::clicked, this, &MenuBarView::recheckPermissions);
  block->addWidget(checkAgain, 0, Qt::AlignLeft);
  return permissionsWarning_;
}

QWidget* MenuBarView::makeStatusSection() {
  auto* section = new QWidget;
  section->setObjectName("statusSection");
  QVBoxLayout* block = makeBlock(section, 10, 6);

  block->addWidget(viewStyle::makeLabel("Status", TextSize::caption, viewStyle::secondary(), true));
  // A scratch out-parameter for rows whose symbol never changes. Only the client row keeps its
  // icon, in clientIcon_, because refresh retints it between green and secondary.
  QLabel* icon = nullptr;
  block->addWidget(makeStatusRow(Symbol::computer, icon, gpuLabel_));
  gpuLabel_->setObjectName("gpuLabel");
  block->addWidget(makeStatusRow(Symbol::encoder, icon, encoderLabel_));
  encoderLabel_->setObjectName("encoderLabel");
  block->addWidget(makeStatusRow(Symbol::headset, clientIcon_, clientLabel_));
  clientIcon_->setObjectName("clientIcon");
  clientLabel_->setObjectName("clientLabel");

  // The stream-count row uses a green symbol; refresh shows it only while at least one stream is
  // active.
  streamCountRow_ =
      makeStatusRow(Symbol::streaming, icon, streamCountLabel_, viewStyle::green(), "green");
  streamCountRow_->setObjectName("streamCountRow");
  streamCountLabel_->setObjectName("streamCountLabel");
  block->addWidget(streamCountRow_);

  statsRow_ = makeStatusRow(Symbol::performance, icon, statsLabel_);
  statsRow_->setObjectName("statsRow");
  statsLabel_->setObjectName("statsLabel");
  // The statistics and link rows use smaller caption text in the secondary colour.
  viewStyle::setText(statsLabel_, TextSize::smallCaption, false, true);
  viewStyle::setColor(statsLabel_, viewStyle::secondary());
  block->addWidget(statsRow_);

  linkRow_ = makeStatusRow(Symbol::link, icon, linkLabel_);
  linkRow_->setObjectName("linkRow");
  linkLabel_->setObjectName("linkLabel");
  viewStyle::setText(linkLabel_, TextSize::smallCaption, false, true);
  viewStyle::setColor(linkLabel_, viewStyle::secondary());
  block->addWidget(linkRow_);
  return section;
}

QWidget* MenuBarView::makeWindowListSection() {
  auto* section = new QWidget;
  section->setObjectName("windowListSection");
  QVBoxLayout* block = makeBlock(section, 10, 6);

  auto* heading = new QHBoxLayout;
  heading->addWidget(
      viewStyle::makeLabel("Available Windows", TextSize::caption, viewStyle::secondary(), true));
  heading->addStretch(1);
  shareButton_ = windowList::makeShareButton(model_);
  heading->addWidget(shareButton_);
  refreshButton_ = windowList::makeRefreshButton(model_);
  heading->addWidget(refreshButton_);
  block->addLayout(heading);

  // The scanning row, the empty label and the scroll area sit in the same place, and refresh shows
  // exactly one of them.
  scanningRow_ = windowList::makeScanningRow("Scanning...", 14, 4);
  block->addWidget(scanningRow_);
  emptyLabel_ = windowList::makeEmptyLabel(4);
  block->addWidget(emptyLabel_);

  // With horizontal scrolling off and a resizable inner widget, the rows follow the panel width.
  // rebuildWindowList sets the height.
  windowList_ = new QScrollArea;
  windowList_->setObjectName("windowList");
  windowList_->setFrameShape(QFrame::NoFrame);
  windowList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  windowList_->setWidgetResizable(true);
  auto* rows = new QWidget;
  rows->setAutoFillBackground(false);
  windowRows_ = new QVBoxLayout(rows);
  windowRows_->setContentsMargins(0, 0, 0, 0);
  windowRows_->setSpacing(6);
  windowList_->setWidget(rows);
  // The row container and the viewport leave their backgrounds unfilled so the panel's background
  // shows through the list.
  windowList_->viewport()->setAutoFillBackground(false);
  block->addWidget(windowList_);
  return section;
}

// The footer buttons only emit signals; the owner hides the panel and opens windows or quits.
QWidget* MenuBarView::makeFooter() {
  auto* footer = new QWidget;
  footer->setObjectName("footerSection");
  QVBoxLayout* block = makeBlock(footer, 10, 6);

  auto* open = new QPushButton(symbolIcon(Symbol::window), "Open Orvalith Host");
  open->setObjectName("openMainWindow");
  open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(open, &QPushButton::clicked, this, &MenuBarView::showMainWindowRequested);
  block->addWidget(open);

  auto* row = new QHBoxLayout;
  auto* settings = new QPushButton("Settings...");
  settings->setObjectName("openSettings");
  settings->setFlat(true);
  viewStyle::setText(settings, TextSize::caption);
  connect(settings, &QPushButton::clicked, this, &MenuBarView::openSettingsRequested);
  row->addWidget(settings);
  row->addStretch(1);
  auto* quit = new QPushButton("Quit");
  quit->setObjectName("quit");
  quit->setFlat(true);
  viewStyle::setText(quit, TextSize::caption);
  connect(quit, &QPushButton::clicked, this, &MenuBarView::quitRequested);
  row->addWidget(quit);
  block->addLayout(row);
  return footer;
}

// Both checks run every time, even when capture is missing. Their results come back later through
// permissionsChanged, which is connected to refresh.
void MenuBarView::recheckPermissions() {
  Permissions& permissions = model_.state().permissions();
  permissions.checkCapture();
  permissions.checkInputInjection();
  // The check started above has not finished yet: this is the value from before it.
  if (permissions.canCapture()) model_.state().refreshWindowList();
}

// Each opening runs the checks again, so a permission granted while the panel was hidden is picked
// up.
void MenuBarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  recheckPermissions();
}

// The bitrate is divided by 1000 and truncated to an int. For example, fps 59.94 and bitrate
// 8450999 show as "59.9 FPS | 8450 kbps".
void MenuBarView::refreshStatistics() {
  const AppState& state = model_.state();
  const StreamStats& stats = state.stats();
  statsLabel_->setText(
      QString::asprintf("%.1f FPS | %d kbps", stats.fps, static_cast<int>(stats.bitrate / 1000)));
  const std::optional<LinkReport>& link = state.link();
  // The link text is rewritten whenever a report exists, even while its row is hidden, so it is
  // current when the row appears.
  if (link) linkLabel_->setText(QString::fromStdString(linkLine(*link)));
  const bool linkShown = link && state.activeStreamCount() >= 1;
  // isVisibleTo(this) reads the row's own flag relative to the panel, so the comparison holds
  // while the panel is hidden. When nothing changes it returns early, and a statistics update does
  // not resize the panel.
  if (linkRow_->isVisibleTo(this) == linkShown) return;
  linkRow_->setVisible(linkShown);
  // The link comes and goes with the statistics, outside `refresh`: the panel follows here.
  if (isVisible()) adjustSize();
}

void MenuBarView::refresh() {
  AppState& state = model_.state();
  const Permissions& permissions = state.permissions();
  const bool canCapture = permissions.canCapture();
  const bool canInjectInput = permissions.canInjectInput();

  streamingDot_->setOn(state.isStreaming());

  // For example, with capture granted but input not, the warning and its divider are shown with
  // only the "Grant Input Control" button.
  const bool permissionMissing = !canCapture || !canInjectInput;
  permissionsWarning_->setVisible(permissionMissing);
  permissionsDivider_->setVisible(permissionMissing);
  grantCapture_->setVisible(!canCapture);
  grantInput_->setVisible(!canInjectInput);

  gpuLabel_->setText(QString::fromStdString(state.gpuName()));
  encoderLabel_->setText("Encoder: " + QString::fromStdString(state.encoderType()));
  // With a client address present, the headset turns green and the label uses the normal
  // window-text colour; without one, both stay in the secondary colour.
  if (const auto& address = state.connectedClientIP()) {
    viewStyle::setSymbolTint(clientIcon_, Symbol::headset, 14, viewStyle::green(), "green");
    clientLabel_->setText("Client: " + QString::fromStdString(*address));
    viewStyle::setColor(clientLabel_, palette().color(QPalette::WindowText));
  } else {
    viewStyle::setSymbolTint(clientIcon_, Symbol::headset, 14, viewStyle::secondary(), "secondary");
    clientLabel_->setText("No client connected");
    viewStyle::setColor(clientLabel_, viewStyle::secondary());
  }

  // With zero active streams, the count and statistics rows are hidden; one or more shows both.
  const int streams = state.activeStreamCount();
  streamCountRow_->setVisible(streams >= 1);
  statsRow_->setVisible(streams >= 1);
  streamCountLabel_->setText(viewStyle::activeStreamsText(streams));
  refreshStatistics();

  const bool loading = state.isLoadingWindows();
  const bool empty = state.availableWindows().empty();
  // Refreshing is disabled while a scan is running and while screen capture is not granted.
  refreshButton_->setEnabled(!loading && canCapture);
  windowList::refreshShareButton(shareButton_, state);
  windowList::refreshEmptyLabel(emptyLabel_, state);
  // Loading shows the scanning row. Not loading with no windows shows the empty label. Otherwise
  // the list is shown.
  scanningRow_->setVisible(loading);
  emptyLabel_->setVisible(!loading && empty);
  windowList_->setVisible(!loading && !empty);
  // The panel is as tall as what it shows.
  if (isVisible()) adjustSize();
}

void MenuBarView::rebuildWindowList() {
  // Each rebuild starts from an empty layout and recreates every row from the current window list.
  windowList::clearRows(windowRows_);
  // As tall as the rows, at most 200 pixels; beyond that the list scrolls. Summed from the rows
  // themselves: on a visible panel new rows are shown only later, and the layout skips them until
  // then.
  int rowsHeight = 0;
  for (const WindowInfo& window : model_.state().availableWindows()) {
    auto* row = new WindowRow(window);
    // Each row gets a stop-sharing button tied to that window's id.
    windowList::addStopSharingButton(row, model_, window.id);
    // Spacing is counted only between rows. For example, three rows 40 pixels tall give
    // 40+6+40+6+40 = 132. Six such rows give 270, which the min below caps at 200.
    if (rowsHeight > 0) rowsHeight += windowRows_->spacing();
    rowsHeight += row->sizeHint().height();
    windowRows_->addWidget(row);
  }
  // The trailing stretch keeps the rows packed at the top of the list.
  windowRows_->addStretch(1);
  windowList_->setFixedHeight(std::min(rowsHeight, kListMaxHeight));
}

}  // namespace orvalith
