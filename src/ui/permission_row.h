#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace orvalith {

// One permission: its name, then a green check mark when granted, else a red cross and a small
// button that runs the row's action.
class PermissionRow : public QWidget {
  Q_OBJECT

 public:
  PermissionRow(const QString& label, const QString& buttonText, std::function<void()> action,
                QWidget* parent = nullptr);

  // `hint`: what is missing, in words for the user; shown as the row's tooltip when not granted.
  void setGranted(bool granted, const QString& hint = {});
  bool granted() const { return granted_; }

 private:
  bool granted_ = false;
  QLabel* icon_;
  QPushButton* button_;
};

}  // namespace orvalith
