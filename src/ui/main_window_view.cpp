/*
 * Builds the main window: a sidebar of sections beside a stack that holds one page per section.
 * Both are made from kSidebarItems in the same order, so a list row and a stack index name the
 * same section. The sidebar's footer follows the model's streaming flag, and closing the window
 * returns it to the dashboard. A show that is not spontaneous spawns AppState's start coroutine on
 * the main-thread executor.
 */
#include "ui/main_window_view.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/main_thread.h"
#include "ui/about_view.h"
#include "ui/app_icon.h"
#include "ui/app_state_model.h"
#include "ui/audio_settings_view.h"
#include "ui/dashboard_view.h"
#include "ui/general_settings_tab.h"
#include "ui/input_settings_view.h"
#include "ui/logs_view.h"
#include "ui/status_dot.h"
#include "ui/streaming_settings_view.h"
#include "ui/symbol_icon.h"
#include "ui/view_style.h"

namespace orvalith {

using viewStyle::TextSize;

namespace {

// The sidebar stays between 160 and 220 pixels wide and starts at 180.
constexpr int kSidebarMinWidth = 160;
constexpr int kSidebarMaxWidth = 220;
constexpr int kSidebarWidth = 180;

// The general settings page at most 600 pixels wide, as in the settings window.
QWidget* limitWidth(QWidget* view, int maxWidth) {
  // The view has stretch 1 but stops at its maximum width, so any width beyond that goes to the
  // trailing stretch and the page stays left-aligned.
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  view->setMaximumWidth(maxWidth);
  row->addWidget(view, 1);
  row->addStretch(0);
  return holder;
}

QWidget* makeSection(SidebarItem item, AppStateModel& model) {
  switch (item) {
    case SidebarItem::dashboard:
      return new DashboardView(model);
    case SidebarItem::streaming:
      return new StreamingSettingsView(model);
    case SidebarItem::audio:
      return new AudioSettingsView(model);
    case SidebarItem::input:
      return new InputSettingsView(model);
    case SidebarItem::settings:
      return limitWidth(new GeneralSettingsTab(model), 600);
    case SidebarItem::logs:
      return new LogsView(model);
    case SidebarItem::about:
      return new AboutView(model);
  }
  return nullptr;
}

}  // namespace

MainWindowView::MainWindowView(AppStateModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
  setObjectName("main");
  setWindowTitle(kTitle);
  setWindowIcon(appIcon());
  setMinimumSize(700, 450);
  resize(850, 560);

  detail_ = new QStackedWidget;
  detail_->setObjectName("detail");
  // Pages are added in kSidebarItems order; the currentRowChanged handler relies on this when it
  // uses the list row as the stack index.
  for (const SidebarItemInfo& info : kSidebarItems)
    detail_->addWidget(makeSection(info.item, model_));

  auto* splitter = new QSplitter(Qt::Horizontal);
  // Neither pane can be dragged down to nothing.
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(makeSidebar());
  splitter->addWidget(detail_);
  splitter->setStretchFactor(1, 1);
  // 180 plus 670 is the initial width of 850, so the sidebar opens at its preferred width and the
  // detail area takes the rest.
  splitter->setSizes({kSidebarWidth, 850 - kSidebarWidth});

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    if (field == AppStateField::isStreaming) refreshFooter();
  });
  refreshFooter();
  // Runs after both the list and the stack exist, because the row change it causes drives
  // detail_->setCurrentIndex.
  select(SidebarItem::dashboard);
}

MainWindowView::~MainWindowView() = default;

QWidget* MainWindowView::makeSidebar() {
  auto* sidebar = new QWidget;
  sidebar->setObjectName("sidebar");
  sidebar->setMinimumWidth(kSidebarMinWidth);
  sidebar->setMaximumWidth(kSidebarMaxWidth);
  // One surface for header, list and footer, set apart from the detail area.
  sidebar->setAutoFillBackground(true);
  QPalette surface = sidebar->palette();
  // The sidebar's Window colour is taken from Base, so the frameless list, the header and the
  // footer share one background.
  surface.setColor(QPalette::Window, surface.color(QPalette::Base));
  sidebar->setPalette(surface);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget;
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(8, 12, 8, 12);
  headerColumn->setSpacing(4);
  headerColumn->addWidget(
      viewStyle::makeSymbolLabel(Symbol::host, 24, viewStyle::accent(), "accent"), 0,
      Qt::AlignHCenter);
  headerColumn->addWidget(viewStyle::makeLabel(kTitle, TextSize::headline), 0, Qt::AlignHCenter);
  headerColumn->addWidget(
      viewStyle::makeLabel("v0.1.0", TextSize::smallCaption, viewStyle::secondary()), 0,
      Qt::AlignHCenter);
  column->addWidget(header);

  sidebarList_ = new QListWidget;
  sidebarList_->setObjectName("sidebarList");
  sidebarList_->setFrameShape(QFrame::NoFrame);
  sidebarList_->setIconSize(QSize(16, 16));
  sidebarList_->setSpacing(1);
  for (const SidebarItemInfo& info : kSidebarItems) {
    auto* row = new QListWidgetItem(symbolIcon(info.symbol),
                                    QString::fromUtf8(info.label.data(), info.label.size()));
    row->setSizeHint(QSize(0, 28));
    sidebarList_->addItem(row);
  }
  connect(sidebarList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // A row of -1 means there is no current row and is ignored; any other row indexes
    // kSidebarItems directly.
    if (row < 0) return;
    selectedItem_ = kSidebarItems[static_cast<std::size_t>(row)].item;
    detail_->setCurrentIndex(row);
  });
  column->addWidget(sidebarList_, 1);

  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(12, 8, 12, 8);
  footerRow->setSpacing(6);
  streamingDot_ = new StatusDot;
  streamingDot_->setFixedSize(8, 8);
  streamingDot_->setObjectName("sidebarStreamingDot");
  footerRow->addWidget(streamingDot_);
  streamingLabel_ = viewStyle::makeLabel({}, TextSize::caption, viewStyle::secondary());
  streamingLabel_->setObjectName("sidebarStreamingLabel");
  footerRow->addWidget(streamingLabel_, 1);
  column->addWidget(footer);
  return sidebar;
}

void MainWindowView::select(SidebarItem item) {
  for (std::size_t row = 0; row < kSidebarItems.size(); ++row) {
    // Selecting the row that is already current emits no currentRowChanged, so the page stays as
    // it is.
    if (kSidebarItems[row].item == item) sidebarList_->setCurrentRow(static_cast<int>(row));
  }
}

void MainWindowView::refreshFooter() {
  const bool streaming = model_.state().isStreaming();
  streamingDot_->setOn(streaming);
  // Only the streaming flag is shown here; refreshFooter runs once at construction and again on
  // each isStreaming change.
  streamingLabel_->setText(streaming ? "Streaming" : "Idle");
}

void MainWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only when the window itself is opened, not when the desktop restores it.
  if (!event->spontaneous()) startStartupTask();
}

void MainWindowView::closeEvent(QCloseEvent* event) {
  // The next time the window opens, it starts on the dashboard.
  select(SidebarItem::dashboard);
  QWidget::closeEvent(event);
}

void MainWindowView::startStartupTask() {
  // Every non-spontaneous show reaches this point, so while startupTaskEnabled_ is set the start
  // coroutine is spawned again on each opening.
  if (!startupTaskEnabled_) return;
  asio::any_io_executor main = MainThread::executor();
  // Without a main-thread executor, nothing is spawned.
  if (!main) return;
  // Detached: nothing waits for the coroutine, and its outcome is discarded.
  asio::co_spawn(main, model_.state().start(), asio::detached);
}

}  // namespace orvalith
