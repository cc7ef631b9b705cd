/*
 * Builds the About page once, in the constructor, out of SectionPage cards, and keeps pointers to
 * the labels and permission rows whose text depends on the core. refresh fills those from
 * AppState, the host facts and the settings. It runs at construction, on every show, and on the
 * model's permission, settings and GPU-name signals; the local-address label follows its own
 * signal. A link button opens its fixed address only when that address parses strictly as a URL
 * with a scheme.
 */
#include "ui/about_view.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/app_icon.h"
#include "ui/app_state_model.h"
#include "ui/host_facts.h"
#include "ui/permission_row.h"
#include "ui/section_page.h"
#include "ui/symbol_icon.h"
#include "ui/view_style.h"

namespace orvalith {

namespace {

// The value (monospaced, bold) above its label (small, secondary) on the faintest background.
QWidget* makeInfoPill(const QString& label, const QString& value, const QString& name) {
  auto* pill = new QFrame;
  pill->setObjectName(name);
  // The style rule is scoped by object name, so it reaches only this frame and not the labels
  // inside it; each pill therefore needs its own name.
  pill->setStyleSheet(
      QStringLiteral("#%1 { background: palette(midlight); border-radius: 8px; }").arg(name));
  auto* column = new QVBoxLayout(pill);
  column->setContentsMargins(12, 6, 12, 6);
  column->setSpacing(2);
  auto* valueText = new QLabel(value);
  valueText->setObjectName("pillValue");
  // The system's fixed font gives a monospaced face for the value.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(true);
  valueText->setFont(mono);
  valueText->setAlignment(Qt::AlignCenter);
  auto* labelText = new QLabel(label);
  QFont small = labelText->font();
  // 80% of the label's default size: 10 pt becomes 8 pt.
  small.setPointSizeF(small.pointSizeF() * 0.8);
  labelText->setFont(small);
  labelText->setForegroundRole(QPalette::PlaceholderText);
  labelText->setAlignment(Qt::AlignCenter);
  column->addWidget(valueText);
  column->addWidget(labelText);
  return pill;
}

QPushButton* makeLinkButton(const QString& text, Symbol symbol, const char* address) {
  auto* button = new QPushButton(symbolIcon(symbol), text);
  // Only the pointer is captured, so the text must outlive the button; the callers pass the
  // header's static constexpr strings.
  QObject::connect(button, &QPushButton::clicked, [address] {
    const QUrl url(QString::fromLatin1(address), QUrl::StrictMode);
    // StrictMode rejects malformed text, and text without a scheme is never opened.
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
  });
  return button;
}

}  // namespace

AboutView::AboutView(AppStateModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* page = new SectionPage;
  // The page fills the view, with no margin of its own.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page);
  // The lambdas below capture this reference, so the Permissions object must outlive the view's
  // buttons.
  Permissions& permissions = model_.state().permissions();

  // Application card.
  QVBoxLayout* app = page->addCard();
  app->setSpacing(12);
  app->setContentsMargins(8, 16, 8, 16);
  auto* icon = new QLabel;
  icon->setObjectName("appIcon");
  // A 64×64 pixmap of the themed or built-in icon.
  icon->setPixmap(appIcon().pixmap(64, 64));
  app->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = new QLabel("Orvalith Host");
  QFont titleFont = title->font();
  titleFont.setBold(true);
  // 1.6 times the default size: 10 pt becomes 16 pt.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  app->addWidget(title);
  auto* tagline = new QLabel("Stream your Linux windows to VR headsets");
  tagline->setForegroundRole(QPalette::PlaceholderText);
  tagline->setAlignment(Qt::AlignCenter);
  app->addWidget(tagline);
  auto* pills = new QHBoxLayout;
  pills->setSpacing(16);
  // Stretches on both sides keep the two pills centred.
  pills->addStretch(1);
  pills->addWidget(makeInfoPill("Version", kHostVersion, "versionPill"));
  pills->addWidget(
      makeInfoPill("Protocol", QStringLiteral("v%1").arg(kProtocolVersion), "protocolPill"));
  pills->addStretch(1);
  app->addLayout(pills);

  QVBoxLayout* system = page->addCard("System Information", Symbol::computer);
  // Every value row starts empty; refresh fills it at the end of the constructor.
  gpuValue_ = SectionPage::addValueRow(system, "GPU", {});
  gpuValue_->setObjectName("gpuValue");
  encoderValue_ = SectionPage::addValueRow(system, "Encoder", {});
  encoderValue_->setObjectName("encoderValue");
  hostNameValue_ = SectionPage::addValueRow(system, "Host Name", {});
  hostNameValue_->setObjectName("hostNameValue");
  localIPValue_ = SectionPage::addValueRow(system, "Local IP", {});
  localIPValue_->setObjectName("localIPValue");
  osValue_ = SectionPage::addValueRow(system, "OS", {});
  osValue_->setObjectName("osValue");
  trustedValue_ = SectionPage::addValueRow(system, "Devices", {});
  trustedValue_->setObjectName("trustedValue");

  QVBoxLayout* permissionCard = page->addCard("Permissions", Symbol::security);
  captureRow_ = new PermissionRow("Window Capture", "Grant",
                                  [&permissions] { permissions.recheckCapture(); });
  captureRow_->setObjectName("captureRow");
  inputRow_ = new PermissionRow("Input Control", "Grant",
                                [&permissions] { permissions.recheckInputInjection(); });
  inputRow_->setObjectName("inputRow");
  permissionCard->addWidget(captureRow_);
  permissionCard->addWidget(inputRow_);
  auto* recheck = new QPushButton("Re-check Permissions");
  recheck->setObjectName("recheckButton");
  connect(recheck, &QPushButton::clicked, this, [&permissions] {
    permissions.checkCapture();
    permissions.checkInputInjection();
  });
  permissionCard->addWidget(recheck, 0, Qt::AlignLeft);

  QVBoxLayout* links = page->addCard("Help & Support", Symbol::help);
  auto* linkRow = new QHBoxLayout;
  linkRow->setSpacing(12);
  auto* website = makeLinkButton("Website", Symbol::website, kWebsiteUrl);
  website->setObjectName("websiteButton");
  auto* community = makeLinkButton("Community", Symbol::community, kCommunityUrl);
  community->setObjectName("communityButton");
  linkRow->addWidget(website);
  linkRow->addWidget(community);
  linkRow->addStretch(1);
  links->addLayout(linkRow);
  // Called once, after the last card has been added.
  page->finish();

  // Statistics change with every frame: only the fields shown here redraw the page; the host
  // facts are read again each time it appears.
  connect(&model_, &AppStateModel::changed, this, [this](AppStateField field) {
    // Of the changed fields only gpuName triggers a refresh; stats and the others are ignored
    // here.
    if (field == AppStateField::gpuName) refresh();
  });
  connect(&model_, &AppStateModel::permissionsChanged, this, [this] { refresh(); });
  connect(&model_, &AppStateModel::settingsChanged, this, [this] { refresh(); });
  connect(&model_, &AppStateModel::localAddressChanged, this,
          [this] { localIPValue_->setText(model_.localAddress()); });
  refresh();
}

void AboutView::refresh() {
  AppState& state = model_.state();
  Permissions& permissions = state.permissions();
  gpuValue_->setText(QString::fromStdString(state.gpuName()));
  encoderValue_->setText(QString::fromStdString(state.encoderType()));
  // The host name and OS version are read afresh on every refresh.
  hostNameValue_->setText(hostDisplayName());
  localIPValue_->setText(model_.localAddress());
  osValue_->setText(operatingSystemVersion());
  trustedValue_->setText(viewStyle::trustedDevicesText(state.settings()));
  // Each row receives both its state and the hint text the permission gives for it.
  captureRow_->setGranted(permissions.canCapture(),
                          QString::fromStdString(permissions.captureHint()));
  inputRow_->setGranted(permissions.canInjectInput(),
                        QString::fromStdString(permissions.inputHint()));
}

void AboutView::showEvent(QShowEvent* event) {
  // The base handler runs first; the refresh then makes the page current whenever it appears.
  QWidget::showEvent(event);
  refresh();
}

}  // namespace orvalith
