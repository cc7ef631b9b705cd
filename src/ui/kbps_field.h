#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;

namespace orvalith {

class OrvalithSettings;

// A kilobits-per-second entry: a hint that says what the field accepts (shown after a refused
// entry), the 80-pixel right-aligned field named `name`, and its unit.
class KbpsField : public QWidget {
  Q_OBJECT

 public:
  explicit KbpsField(const QString& name, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }

  // Hands the typed number to `store`, a setter that refuses what is out of range. Text that is
  // not a number, or a refused value, shows `hint`; an accepted one hides it. Either way the
  // field counts as unedited again, so the caller's refresh shows the stored value.
  void commit(const std::function<bool(std::uint64_t)>& store, const QString& hint);

  // Shows `kbps`, unless the user is typing into the field: the typed text stays until committed.
  void showValue(std::uint32_t kbps);

 private:
  QLabel* hint_;
  QLineEdit* edit_;
};

// What the bit rate fields accept, as their hints say it.
QString targetBitrateHint();
QString maxBitrateHint(const OrvalithSettings& settings);

}  // namespace orvalith
