/*
 * Host facts for display. The host name comes from hostName() converted to QString, and the OS
 * line joins Qt's product name with the kernel release.
 */
#include "ui/host_facts.h"

#include <QSysInfo>

#include "support/host_name.h"

namespace orvalith {

QString hostDisplayName() { return QString::fromStdString(hostName()); }

QString operatingSystemVersion() {
  QString system = QSysInfo::prettyProductName();  // PRETTY_NAME of os-release
  const QString kernel = QSysInfo::kernelVersion();
  // When Qt reports no kernel release, the result is the product name alone, with no trailing ",
  // kernel".
  if (kernel.isEmpty()) return system;
  return QStringLiteral("%1, kernel %2").arg(system, kernel);
}

}  // namespace orvalith
