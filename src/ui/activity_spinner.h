#pragma once

#include <QTimer>
#include <QWidget>

namespace orvalith {

// A small indeterminate progress spinner; it animates only while visible.
class ActivitySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit ActivitySpinner(int size, QWidget* parent = nullptr);

  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  static constexpr int kSpokes = 8;
  int size_;
  int step_ = 0;
  QTimer timer_;
};

}  // namespace orvalith
