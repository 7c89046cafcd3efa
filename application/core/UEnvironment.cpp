/*
 * Resolves the temporary and data folders from environment variables, falling back in a fixed
 * order.
 */
#include "UEnvironment.h"

#include "osEnvironment.h"

using quorvel::os::GetEnvironment;

QString TempFolder() {
  // An empty variable counts as unset, so "Temp" set to nothing falls through to TMPDIR.
  for (const char* name : {"Temp", "TMPDIR"}) {
    const std::string value = GetEnvironment(name);
    if (!value.empty()) return QString::fromStdString(value);
  }
  return QStringLiteral("/tmp");
}

QString AppDataFolder() {
  std::string value = GetEnvironment("APPDATA");
  if (!value.empty()) return QString::fromStdString(value);
  value = GetEnvironment("XDG_DATA_HOME");
  if (!value.empty() && value.front() == '/') return QString::fromStdString(value);
  const std::string home = quorvel::os::HomeFolder();
  if (home.empty()) return {};
  return QString::fromStdString(home) + QStringLiteral("/.local/share");
}
