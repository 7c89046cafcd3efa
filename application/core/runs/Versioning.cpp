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

std::vector<TVersionFile> ListVersions(const QString& folder, const QString& setName) {
  static const QRegularExpression suffix(
      QStringLiteral("^_(\\d{1,6})-(\\d{2})-(\\d{2})_(\\d{2})(\\d{2})\\.zip$"));
  std::vector<TVersionFile> versions;
  if (setName.isEmpty()) return versions;
  const QString prefix = setName;
  // Without QDir::Hidden and QDir::System: no dot files, no devices, sockets or pipes.
  const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
  for (const QFileInfo& info : entries) {
    const QString name = info.fileName();
    if (!name.startsWith(prefix, Qt::CaseSensitive)) continue;
    const QRegularExpressionMatch m = suffix.match(QStringView(name).mid(prefix.size()));
    if (!m.hasMatch()) continue;
    TVersionFile v;
    v.FileName = name;
    for (int i = 0; i < 5; ++i) v.Stamp[size_t(i)] = m.captured(i + 1).toInt();
    versions.push_back(v);
  }
  return versions;
}

QStringList OutdatedVersions(std::vector<TVersionFile> versions, int keep, const QString& current) {
  std::sort(versions.begin(), versions.end(), [](const TVersionFile& a, const TVersionFile& b) {
    return a.Stamp != b.Stamp ? a.Stamp < b.Stamp : a.FileName < b.FileName;
  });
  const qsizetype kept = std::max(keep, 1);
  QStringList outdated;
  const qsizetype excess = qsizetype(versions.size()) - kept;
  for (qsizetype i = 0; i < excess; ++i) {
    if (versions[size_t(i)].FileName != current) outdated << versions[size_t(i)].FileName;
  }
  return outdated;
}
