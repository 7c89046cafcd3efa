#include "DestinationDrive.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString RecordedFolder(const QString& folder) {
  return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

namespace {

// The device of an existing path (links followed); 0 when it cannot be looked at.
dev_t DeviceOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

TDestinationCheck CheckDestination(const QString& folder, const TDestinationRecord& last) {
  const bool wroteHere = !last.Mount.isEmpty() && RecordedFolder(last.Folder) == RecordedFolder(folder);
  if (!QFileInfo(folder).isDir())
    return wroteHere ? TDestinationCheck::NotConnected : TDestinationCheck::Make;
  if (!wroteHere || MountPointOf(folder) == last.Mount) return TDestinationCheck::Use;
  // The recorded mount point is an ordinary folder now, and the destination lies in it, on the file
  // system that holds it.
  const QString real = QFileInfo(folder).canonicalFilePath();
  const bool inMountPoint = real == last.Mount || real.startsWith(last.Mount + QLatin1Char('/'));
  if (inMountPoint && MountPointOf(last.Mount) != last.Mount && DeviceOf(folder) == DeviceOf(last.Mount))
    return TDestinationCheck::NotConnected;
  return TDestinationCheck::UseMoved;
}
