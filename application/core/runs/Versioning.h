// Versioned archives of a backup set: "<set name>_<year>-<month>-<day>_<hour><minute>.zip" in the
// set's destination folder ("..._<hour><minute>_<n>.zip", n from 2 on, for a later version made
// within the same minute), and the choice of the outdated ones.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

// "_%d-%s-%s_%s%s": the year as a plain number, month, day, hour and minute with two digits each
// (3 March 2009 at 9:05 gives "_2009-03-03_0905"). Seconds are not part of it.
QString VersionSuffix(const QDateTime& moment);

// The name (without ".zip") of a new version of the set made at that moment: the set's name and the
// version suffix, with "_2", "_3" ... (past every version of that minute) when a version of that
// minute is in the folder already, so that a version never replaces another.
QString NewVersionName(const QString& folder, const QString& setName, const QDateTime& moment);

struct TVersionFile {
  QString FileName;            // name inside the folder
  std::array<int, 6> Stamp{};  // year, month, day, hour, minute from the name, and its number (1: none)
};

// The versions of the set in the folder: regular files that are not hidden, named exactly the set's
// name (byte for byte), a version suffix, an optional number ("_2" on) and ".zip". Nothing else:
// another set whose name begins with this one ("Docs - Copy", "Documents") and the set's unversioned
// archive are not versions of it.
std::vector<TVersionFile> ListVersions(const QString& folder, const QString& setName);

// The file names to delete, oldest first by the date in the name: all but the `keep` newest (at
// least one is kept), never `current` (the archive just written).
QStringList OutdatedVersions(std::vector<TVersionFile> versions, int keep, const QString& current);
