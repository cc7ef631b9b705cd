#pragma once

#include <QWidget>

class QLabel;

namespace orvalith {

class AppStateModel;
class PermissionRow;

// The "About" section: the application, system facts for support, the permissions with grant
// buttons, and links.
class AboutView : public QWidget {
  Q_OBJECT

 public:
  // Where the link buttons lead.
  static constexpr const char* kWebsiteUrl = "https://github.com/orvalith/orvalith-host";
  static constexpr const char* kCommunityUrl =
      "https://github.com/orvalith/orvalith-host/discussions";

  explicit AboutView(AppStateModel& model, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  AppStateModel& model_;
  QLabel* gpuValue_;
  QLabel* encoderValue_;
  QLabel* hostNameValue_;
  QLabel* localIPValue_;
  QLabel* osValue_;
  QLabel* trustedValue_;
  PermissionRow* captureRow_;
  PermissionRow* inputRow_;
};

}  // namespace orvalith
