#include "ui/host_facts.h"

#include <QSysInfo>

namespace orvalith {

QString hostDisplayName() {
  const QString name = QSysInfo::machineHostName();
  return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

QString operatingSystemVersion() {
  QString system = QSysInfo::prettyProductName();  // PRETTY_NAME of os-release
  const QString kernel = QSysInfo::kernelVersion();
  if (kernel.isEmpty()) return system;
  return QStringLiteral("%1, kernel %2").arg(system, kernel);
}

}  // namespace orvalith
