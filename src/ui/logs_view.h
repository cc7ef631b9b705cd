#pragma once

#include <QWidget>
#include <cstddef>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;

namespace orvalith {

class AppStateModel;
class LogListModel;

// The "Logs" section: the log store as a live list with a level filter, a case-insensitive
// search, auto-scroll, copy and clear.
class LogsView : public QWidget {
  Q_OBJECT

 public:
  explicit LogsView(AppStateModel& model, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onStoreChanged();
  void syncWithStore();
  void updateCount();
  void scrollToNewest();
  void showRowMenu(const QPoint& position);

  AppStateModel& model_;
  LogListModel* listModel_;
  QCheckBox* autoScroll_;
  QComboBox* levelPicker_;
  QLineEdit* searchField_;
  QLabel* countLabel_;
  QListView* list_;
  std::size_t storeCount_ = 0;  // the store's entry count at the last sync
  bool syncPending_ = false;    // the store changed since the last sync
};

}  // namespace orvalith
