#include "DestinationDrive.h"

#include <sys/stat.h>

#include <QFile>
#include <QStringList>
#include <QUrl>
#include <filesystem>

namespace {

const QString kFolderKey = QStringLiteral("LastDestinationFolder=");
const QString kMountKey = QStringLiteral("LastDestinationMount=");

QString Decoded(const QString& line, const QString& key) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(key.size()).toLatin1()));
}

QString Encoded(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

TDestinationRecord ReadDestinationRecord(const QString& config) {
  TDestinationRecord record;
  for (const QString& line : config.split(QLatin1Char('\n'))) {
    if (line.startsWith(kFolderKey)) record.Folder = Decoded(line, kFolderKey);
    if (line.startsWith(kMountKey)) record.Mount = Decoded(line, kMountKey);
  }
  return record;
}

QString WithDestinationRecord(const QString& config, const TDestinationRecord& record) {
  QStringList lines;
  for (const QString& line : config.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.startsWith(kFolderKey) && !line.startsWith(kMountKey)) lines << line;
  lines << kFolderKey + Encoded(record.Folder) << kMountKey + Encoded(record.Mount);
  return lines.join(QLatin1Char('\n'));
}

QString MountPointOf(const QString& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(QFile::encodeName(folder).toStdString(), ec);
  struct stat st {};
  if (ec || ::stat(path.c_str(), &st) != 0) return {};
  // Up the folders while the parent lies on the same file system.
  for (struct stat up{}; path.has_relative_path(); path = path.parent_path()) {
    if (::stat(path.parent_path().c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
  }
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}
