/*
 * Builds version names from a set name and a minute-precision stamp, lists a folder's matching
 * archives by parsing those names back, and picks the oldest ones beyond a kept count for
 * deletion. NewVersionName uses ListVersions to find the next free number within the same minute,
 * and OutdatedVersions sorts what ListVersions returned.
 */
#include "Versioning.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

QString VersionSuffix(const QDateTime& moment) {
  const QDate d = moment.date();
  const QTime t = moment.time();
  const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return QStringLiteral("_%1-%2-%3_%4%5")
      .arg(d.year())
      .arg(two(d.month()), two(d.day()), two(t.hour()), two(t.minute()));
}

QString NewVersionName(const QString& folder, const QString& setName, const QDateTime& moment) {
  const QString first = setName + VersionSuffix(moment);
  // Past every version of the same minute, so that the names keep the order of age.
  const QDate d = moment.date();
  const QTime t = moment.time();
  const std::array<int, 5> minute{d.year(), d.month(), d.day(), t.hour(), t.minute()};
  // For example, with versions ending in _0905 and _0905_3 in the folder, their numbers are 1 and
  // 3, so n becomes 4; with none, n stays 1 and the plain name is tried.
  int n = 1;
  for (const TVersionFile& v : ListVersions(folder, setName)) {
    if (std::equal(minute.begin(), minute.end(), v.Stamp.begin())) n = std::max(n, v.Stamp[5] + 1);
  }
  const auto name = [&](int k) { return k == 1 ? first : first + QStringLiteral("_%1").arg(k); };
  // Whatever else holds a name (a folder, a link, even one that leads nowhere) is passed over too.
  const auto taken = [&](int k) {
    const QFileInfo info(QDir(folder).filePath(name(k) + QStringLiteral(".zip")));
    return info.exists() || info.isSymLink();
  };
  while (taken(n)) ++n;
  return name(n);
}

std::vector<TVersionFile> ListVersions(const QString& folder, const QString& setName) {
  static const QRegularExpression suffix(
      QStringLiteral("^_(\\d{1,6})-(\\d{2})-(\\d{2})_(\\d{2})(\\d{2})(?:_([2-9]|[1-9]\\d{1,8}))?\\.zip$"));
  std::vector<TVersionFile> versions;
  // With an empty prefix, every file named by a bare suffix would match, so nothing is listed.
  if (setName.isEmpty()) return versions;
  const QString prefix = setName;
  // Without QDir::Hidden and QDir::System: no dot files, no devices, sockets or pipes.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
  for (const QFileInfo& info : entries) {
    const QString name = info.fileName();
    if (!name.startsWith(prefix, Qt::CaseSensitive)) continue;
    // The regex is anchored at both ends and applied to what follows the prefix, so
    // "Documents_..." fails for the set "Docs" because "uments" does not start with an underscore.
    const QRegularExpressionMatch m = suffix.match(QStringView(name).mid(prefix.size()));
    if (!m.hasMatch()) continue;
    TVersionFile v;
    v.FileName = name;
    for (int i = 0; i < 5; ++i) v.Stamp[size_t(i)] = m.captured(i + 1).toInt();
    // No number means the first version, stored as 1; the pattern accepts numbers only from 2 on,
    // so a "_1" name is not a version.
    v.Stamp[5] = m.captured(6).isEmpty() ? 1 : m.captured(6).toInt();
    versions.push_back(v);
  }
  return versions;
}

QStringList OutdatedVersions(std::vector<TVersionFile> versions, int keep, const QString& current) {
  std::sort(versions.begin(), versions.end(), [](const TVersionFile& a, const TVersionFile& b) {
    // Stamps compare element by element, year first, with the file name breaking ties, so the
    // oldest come first.
    return a.Stamp != b.Stamp ? a.Stamp < b.Stamp : a.FileName < b.FileName;
  });
  // A keep of 0 or less counts as 1. With five versions and a keep of 2, the excess is 3, so the
  // three oldest are listed, except current if it is among them.
  const qsizetype kept = std::max(keep, 1);
  QStringList outdated;
  const qsizetype excess = qsizetype(versions.size()) - kept;
  for (qsizetype i = 0; i < excess; ++i) {
    if (versions[size_t(i)].FileName != current) outdated << versions[size_t(i)].FileName;
  }
  return outdated;
}
