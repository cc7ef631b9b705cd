#pragma once

#include <QWidget>

namespace orvalith {

// A 10 by 10 dot: green when on, grey at 40 % opacity when off.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(QWidget* parent = nullptr);

  bool isOn() const { return on_; }
  void setOn(bool on);

  QSize sizeHint() const override { return {10, 10}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

}  // namespace orvalith
