/*
 * Builds the settings window as a margin-free layout around one document-mode tab widget holding
 * the Video, Network and General tabs, each built on the shared model, and fixes the window size.
 * showTab only switches the current tab, so its indices follow the order of the addTab calls.
 */
#include "ui/settings_window.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/general_settings_tab.h"
#include "ui/network_settings_tab.h"
#include "ui/symbol_icon.h"
#include "ui/video_settings_tab.h"

namespace orvalith {

SettingsWindow::SettingsWindow(AppStateModel& model, QWidget* parent) : QWidget(parent) {
  setWindowFlag(Qt::Window);
  setWindowTitle("Settings");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget;
  tabs_->setObjectName("settingsTabs");
  tabs_->setDocumentMode(true);
  tabs_->addTab(new VideoSettingsTab(model), symbolIcon(Symbol::video), "Video");
  tabs_->addTab(new NetworkSettingsTab(model), symbolIcon(Symbol::network), "Network");
  tabs_->addTab(new GeneralSettingsTab(model), symbolIcon(Symbol::settings), "General");
  layout->addWidget(tabs_);
  setFixedSize(450, 350);
}

void SettingsWindow::showTab(int index) { tabs_->setCurrentIndex(index); }

}  // namespace orvalith
