#include "Version.h"

// The build passes the project's version to this file alone.
TProgramVersion ProgramVersion() {
  return {QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR, QUORVEL_VERSION_PATCH};
}

QString ProgramVersionText() {
  const TProgramVersion v = ProgramVersion();
  return QStringLiteral("%1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Release);
}
