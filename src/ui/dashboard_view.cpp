/*
 * Builds the dashboard page inside a scroll area: device requests, then the connection and system
 * cards side by side, then live statistics and the window list. The constructor creates every
 * widget once and keeps pointers to the ones whose text or visibility changes. refresh() then
 * rewrites them from model_.state(), refreshStatistics() rewrites only the numbers, and
 * rebuildWindowList() replaces the window rows. Model signals choose among these three, so
 * per-frame statistics do not redraw the whole page. The make*Card helpers must run before the
 * first refresh(), which dereferences the pointers they fill.
 */
#include "ui/dashboard_view.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/link_line.h"
#include "ui/app_state_model.h"
#include "ui/dashboard_window_row.h"
#include "ui/device_requests_view.h"
#include "ui/status_dot.h"
#include "ui/view_style.h"
#include "ui/window_list_parts.h"

namespace orvalith {

using viewStyle::TextSize;

namespace {

// What makeCard hands back: the box to place on the page, and the column that callers append their
// rows to, below the title and the divider.
struct Card {
  QGroupBox* box;
  QVBoxLayout* column;
};

// A card: a group box named `name` with a left-aligned column, 10 pixels between rows. `title` is
// its first row, a divider its second.
Card makeCard(const char* name, QLayout* title) {
  // Created without a parent; Qt reparents it when the caller adds the returned box to a layout.
  auto* card = new QGroupBox;
  card->setObjectName(name);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  column->addLayout(title);
  column->addWidget(viewStyle::makeDivider());
  return {card, column};
}

// A 16-pixel symbol and a headline, then a stretch that pushes any widgets added later to the
// right edge, such as the window list's share and refresh buttons.
QHBoxLayout* makeTitle(const QString& text, Symbol symbol) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(viewStyle::makeSymbolLabel(symbol, 16));
  row->addWidget(viewStyle::makeLabel(text, TextSize::headline));
  row->addStretch(1);
  return row;
}

// An icon 16 wide, a 50-pixel label column and the value, 8 pixels apart; returns the value.
QLabel* addInfoRow(QVBoxLayout* column, Symbol symbol, const QString& label) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(viewStyle::makeSymbolLabel(symbol, 16, viewStyle::secondary(), "secondary"));
  QLabel* name = viewStyle::makeLabel(label, TextSize::caption, viewStyle::secondary());
  name->setFixedWidth(50);
  row->addWidget(name);
  QLabel* value = viewStyle::makeLabel({}, TextSize::caption);
  // With an ignored horizontal size hint, a long value such as a GPU name does not make the card
  // wider; the label takes whatever width the row gives it.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(value, 1);
  column->addLayout(row);
  return value;
}

// A badge: the value (monospaced, bold, larger) above its label, both centred; returns the value.
QLabel* addBadge(QHBoxLayout* row, const QString& label, const char* name) {
  auto* badge = new QVBoxLayout;
  badge->setSpacing(4);
  QLabel* value = viewStyle::makeLabel({}, TextSize::title3);
  viewStyle::setText(value, TextSize::title3, true, true);
  value->setObjectName(name);
  value->setAlignment(Qt::AlignCenter);
  badge->addWidget(value);
  QLabel* caption = viewStyle::makeLabel(label, TextSize::smallCaption, viewStyle::secondary());
  caption->setAlignment(Qt::AlignCenter);
  badge->addWidget(caption);
  // Each badge gets stretch 1, so the four badges in the statistics card share its width equally.
  row->addLayout(badge, 1);
  return value;
}

}  // namespace

DashboardView::DashboardView(AppStateModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model) {
  setObjectName("dashboardView");
  setFrameShape(QFrame::NoFrame);
  // With a resizable widget and no horizontal scroll bar, the page follows the view's width and
  // scrolls only vertically.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);

  // Placed first, so pending approvals appear above everything else; the view hides itself while
  // no device waits.
  column->addWidget(new DeviceRequestsView(model_));
  auto* topRow = new QHBoxLayout;
  topRow->setSpacing(16);
  // Equal stretch splits the row evenly between the two cards. Top alignment keeps the shorter
  // card at its own height instead of growing to match the other.
  topRow->addWidget(makeConnectionCard(), 1, Qt::AlignTop);
  topRow->addWidget(makeSystemCard(), 1, Qt::AlignTop);
  column->addLayout(topRow);
  column->addWidget(makeStatisticsCard());
  column->addWidget(makeWindowListCard());
  // Keeps the cards packed at the top when the viewport is taller than the page.
  column->addStretch(1);
  setWidget(page);

  // A change to availableWindows rebuilds the rows and then, because it is not stats, also runs
  // refresh(), which decides whether the rows, the empty label or the scanning row shows. A stats
  // change touches only the statistics.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::availableWindows) rebuildWindowList();
    field == AppStateField::stats ? refreshStatistics() : refresh();
  });
  connect(&model_, &AppStateModel::permissionsChanged, this, &DashboardView::refresh);
  connect(&model_, &AppStateModel::settingsChanged, this, &DashboardView::refresh);
  // An address change needs only the IP label, so it skips the full refresh.
  connect(&model_, &AppStateModel::localAddressChanged, this,
          [this] { ipValue_->setText(model_.localAddress()); });
  // The rows are built before the first refresh(), so its visibility choices apply to the current
  // list.
  rebuildWindowList();
  refresh();
}

QWidget* DashboardView::makeConnectionCard() {
  auto [card, column] = makeCard("connectionCard", makeTitle("Connection", Symbol::network));

  auto* status = new QHBoxLayout;
  status->setSpacing(10);
  clientDot_ = new StatusDot;
  clientDot_->setFixedSize(12, 12);
  clientDot_->setObjectName("clientDot");
  status->addWidget(clientDot_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  clientTitle_ = viewStyle::makeLabel({}, TextSize::body);
  clientTitle_->setObjectName("clientTitle");
  lines->addWidget(clientTitle_);
  clientDetail_ = viewStyle::makeLabel({}, TextSize::caption);
  clientDetail_->setObjectName("clientDetail");
  lines->addWidget(clientDetail_);
  status->addLayout(lines, 1);
  column->addLayout(status);

  // The icon and count sit in their own widget so that refresh() can hide both of them with a
  // single setVisible call.
  streamCountRow_ = new QWidget;
  streamCountRow_->setObjectName("streamCountRow");
  auto* streams = new QHBoxLayout(streamCountRow_);
  streams->setContentsMargins(0, 0, 0, 0);
  streams->setSpacing(6);
  streams->addWidget(
      viewStyle::makeSymbolLabel(Symbol::streaming, 14, viewStyle::green(), "green"));
  streamCountLabel_ = viewStyle::makeLabel({}, TextSize::caption);
  streamCountLabel_->setObjectName("streamCountLabel");
  streams->addWidget(streamCountLabel_, 1);
  column->addWidget(streamCountRow_);
  return card;
}

QWidget* DashboardView::makeSystemCard() {
  auto [card, column] = makeCard("systemCard", makeTitle("System", Symbol::computer));
  gpuValue_ = addInfoRow(column, Symbol::gpu, "GPU");
  gpuValue_->setObjectName("gpuValue");
  encoderValue_ = addInfoRow(column, Symbol::video, "Encoder");
  encoderValue_->setObjectName("encoderValue");
  ipValue_ = addInfoRow(column, Symbol::network, "IP");
  ipValue_->setObjectName("ipValue");
  trustedValue_ = addInfoRow(column, Symbol::security, "Devices");
  trustedValue_->setObjectName("trustedValue");
  return card;
}

// The card is kept in statisticsCard_ because refresh() shows it only while streams are running.
QWidget* DashboardView::makeStatisticsCard() {
  auto [card, column] =
      makeCard("statisticsCard", makeTitle("Live Statistics", Symbol::performance));
  auto* badges = new QHBoxLayout;
  badges->setSpacing(24);
  fpsValue_ = addBadge(badges, "FPS", "fpsValue");
  bitrateValue_ = addBadge(badges, "Bitrate", "bitrateValue");
  framesValue_ = addBadge(badges, "Frames", "framesValue");
  latencyValue_ = addBadge(badges, "Latency", "latencyValue");
  column->addLayout(badges);
  linkLine_ = viewStyle::makeLabel({}, TextSize::caption);
  linkLine_->setObjectName("linkLine");
  column->addWidget(linkLine_);
  statisticsDetail_ = new QLabel;
  statisticsDetail_->setObjectName("statisticsDetail");
  statisticsDetail_->setWordWrap(true);
  viewStyle::setText(statisticsDetail_, TextSize::smallCaption, false, true);
  viewStyle::setColor(statisticsDetail_, viewStyle::secondary());
  column->addWidget(statisticsDetail_);
  statisticsCard_ = card;
  return card;
}

// The share and refresh buttons go into the title layout before makeCard, because makeCard places
// the title as the first row of the column.
QWidget* DashboardView::makeWindowListCard() {
  QHBoxLayout* title = makeTitle("Available Windows", Symbol::window);
  shareButton_ = windowList::makeShareButton(model_);
  title->addWidget(shareButton_);
  refreshButton_ = windowList::makeRefreshButton(model_);
  title->addWidget(refreshButton_);
  auto [card, column] = makeCard("windowListCard", title);

  permissionPrompt_ = new QWidget;
  permissionPrompt_->setObjectName("permissionPrompt");
  auto* prompt = new QVBoxLayout(permissionPrompt_);
  prompt->setContentsMargins(0, 8, 0, 8);
  prompt->setSpacing(8);
  auto* warning = new QHBoxLayout;
  warning->addStretch(1);
  warning->addWidget(
      viewStyle::makeSymbolLabel(Symbol::warning, 14, viewStyle::orange(), "orange"));
  warning->addWidget(
      viewStyle::makeLabel("Window capture unavailable", TextSize::caption, viewStyle::orange()));
  warning->addStretch(1);
  prompt->addLayout(warning);
  auto* grant = new QPushButton("Grant Permission");
  grant->setObjectName("grantPermission");
  viewStyle::setText(grant, TextSize::caption);
  connect(grant, &QPushButton::clicked, this,
          [this] { model_.state().permissions().recheckCapture(); });
  prompt->addWidget(grant, 0, Qt::AlignHCenter);
  column->addWidget(permissionPrompt_);

  scanningRow_ = windowList::makeScanningRow("Scanning windows...", 16, 8);
  column->addWidget(scanningRow_);
  emptyLabel_ = windowList::makeEmptyLabel(8);
  column->addWidget(emptyLabel_);

  windowRows_ = new QWidget;
  windowRows_->setObjectName("windowRows");
  windowRowsLayout_ = new QVBoxLayout(windowRows_);
  windowRowsLayout_->setContentsMargins(0, 0, 0, 0);
  windowRowsLayout_->setSpacing(4);
  column->addWidget(windowRows_);
  return card;
}

void DashboardView::refresh() {
  AppState& state = model_.state();

  clientDot_->setOn(state.clientConnected());
  // When a client address is present, the title is green and bold with the address below it.
  // Otherwise the title is grey and the detail lists the ports to connect to.
  if (const auto& address = state.connectedClientIP()) {
    clientTitle_->setText("Client Connected");
    viewStyle::setText(clientTitle_, TextSize::body, true);
    viewStyle::setColor(clientTitle_, viewStyle::green());
    clientDetail_->setText(QString::fromStdString(*address));
    viewStyle::setText(clientDetail_, TextSize::caption);
    viewStyle::setColor(clientDetail_, viewStyle::secondary());
  } else {
    clientTitle_->setText("Waiting for connection");
    viewStyle::setText(clientTitle_, TextSize::body);
    viewStyle::setColor(clientTitle_, viewStyle::secondary());
    const ServedPorts ports = AppState::servedPorts();
    // Braced unsigned{} conversions match %u and forbid narrowing. With ports 9876 and 9944 the
    // line reads "Ports: WS 9876 | Video 9944".
    clientDetail_->setText(QString::asprintf("Ports: WS %u | Video %u", unsigned{ports.signaling},
                                             unsigned{ports.video}));
    viewStyle::setText(clientDetail_, TextSize::smallCaption, false, true);
    viewStyle::setColor(clientDetail_, viewStyle::tertiary());
  }
  const int streams = state.activeStreamCount();
  // The stream row shows for one or more streams; at zero it is hidden, though its text is still
  // updated.
  streamCountRow_->setVisible(streams >= 1);
  streamCountLabel_->setText(viewStyle::activeStreamsText(streams));

  gpuValue_->setText(QString::fromStdString(state.gpuName()));
  encoderValue_->setText(QString::fromStdString(state.encoderType()));
  ipValue_->setText(model_.localAddress());
  trustedValue_->setText(viewStyle::trustedDevicesText(state.settings()));

  // Statistics need both streaming and at least one stream. The numbers are still refreshed while
  // the card is hidden, so they are current when it reappears.
  statisticsCard_->setVisible(state.isStreaming() && streams >= 1);
  refreshStatistics();

  const bool canCapture = state.permissions().canCapture();
  const bool loading = state.isLoadingWindows();
  const bool empty = state.availableWindows().empty();
  // Refreshing the window list is disabled while a scan is running or while capture is
  // unavailable.
  refreshButton_->setEnabled(!loading && canCapture);
  windowList::refreshShareButton(shareButton_, state);
  windowList::refreshEmptyLabel(emptyLabel_, state);
  // Exactly one of the four shows. Without capture, the prompt shows. With capture and a scan
  // running, the scanning row shows. With capture, no scan and no windows, the empty label shows.
  // Otherwise the rows show.
  permissionPrompt_->setVisible(!canCapture);
  scanningRow_->setVisible(canCapture && loading);
  emptyLabel_->setVisible(canCapture && !loading && empty);
  windowRows_->setVisible(canCapture && !loading && !empty);
}

void DashboardView::refreshStatistics() {
  const StreamStats& stats = model_.state().stats();
  fpsValue_->setText(QString::asprintf("%.1f", stats.fps));
  // Bitrate divided by 1000 and shown as kbps; for example, 12500000 becomes "12500 kbps".
  bitrateValue_->setText(QString::number(stats.bitrate / 1000) + " kbps");
  framesValue_->setText(QString::number(stats.frameCount));
  latencyValue_->setText(QString::asprintf("%.1fms", stats.encoderLatencyMs));
  QString detail = QString("%1 captured, %2 dropped · capture to encoded %3 ms")
                       .arg(stats.framesCaptured)
                       .arg(stats.framesDropped)
                       .arg(stats.totalLatencyMs, 0, 'f', 1);
  // A positive limitedFps adds a second line saying capture is throttled; zero or less adds
  // nothing.
  if (stats.limitedFps > 0) {
    detail += QString("\nCapturing at %1 fps: the encoder cannot keep up").arg(stats.limitedFps);
  }
  statisticsDetail_->setText(detail);
  const std::optional<LinkReport>& link = model_.state().link();
  // Without a link report the line is hidden and its old text is left as it was.
  linkLine_->setVisible(link.has_value());
  if (link) linkLine_->setText(QString::fromStdString(linkLine(*link)));
}

// Clears the existing rows through windowList::clearRows, then adds one row per window, in model
// order, each with a stop-sharing button tied to that window's id.
void DashboardView::rebuildWindowList() {
  windowList::clearRows(windowRowsLayout_);
  for (const WindowInfo& window : model_.state().availableWindows()) {
    auto* row = new DashboardWindowRow(window);
    windowList::addStopSharingButton(row, model_, window.id);
    windowRowsLayout_->addWidget(row);
  }
}

}  // namespace orvalith
