#pragma once

#include <QWidget>
#include <memory>

#include "ui/sidebar_item.h"

class QLabel;
class QListWidget;
class QStackedWidget;

namespace orvalith {

class AppStateModel;
class StatusDot;

// The main window "Orvalith Host": a sidebar of sections and the selected section's view. Each
// time it is shown it runs the start-up task: both permission checks and, with screen capture
// granted, a window-list refresh and the server start (once). Closing it cancels the task and
// brings the next opening back to the dashboard.
class MainWindowView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Orvalith Host";

  explicit MainWindowView(AppStateModel& model, QWidget* parent = nullptr);
  ~MainWindowView() override;

  SidebarItem selectedItem() const { return selectedItem_; }
  void select(SidebarItem item);
  // Off for sample states (screenshots, tests) that must not start servers.
  void setStartupTaskEnabled(bool enabled) { startupTaskEnabled_ = enabled; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* makeSidebar();
  void startStartupTask();
  void refreshFooter();

  AppStateModel& model_;
  SidebarItem selectedItem_ = SidebarItem::dashboard;
  QListWidget* sidebarList_;
  QStackedWidget* detail_;
  StatusDot* streamingDot_;
  QLabel* streamingLabel_;
  bool startupTaskEnabled_ = true;
};

}  // namespace orvalith
