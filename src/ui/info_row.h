#pragma once

#include <QWidget>

class QLabel;

namespace orvalith {

// A read-only row: the label, flexible space, and the value in a monospaced font in the
// secondary colour.
class InfoRow : public QWidget {
  Q_OBJECT

 public:
  InfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

  void setValue(const QString& value);
  QString value() const;

 private:
  QLabel* value_;
};

}  // namespace orvalith
