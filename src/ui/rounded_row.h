#pragma once

#include <QWidget>

namespace orvalith {

// A row drawn on the window text colour at 3 % opacity with rounded corners: the background of
// the window rows in the tray panel and on the dashboard.
class RoundedRow : public QWidget {
  Q_OBJECT

 public:
  explicit RoundedRow(int radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
};

}  // namespace orvalith
