#include "DestinationDrive.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <cstring>
#include <filesystem>

namespace {

const QString kFolderKey = QStringLiteral("LastDestinationFolder=");
const QString kMountKey = QStringLiteral("LastDestinationMount=");
const QString kDriveKey = QStringLiteral("LastDestinationDrive=");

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
    if (line.startsWith(kDriveKey)) record.Drive = Decoded(line, kDriveKey);
  }
  return record;
}

QString WithDestinationRecord(const QString& config, const TDestinationRecord& record) {
  QStringList lines;
  for (const QString& line : config.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.startsWith(kFolderKey) && !line.startsWith(kMountKey) && !line.startsWith(kDriveKey))
      lines << line;
  lines << kFolderKey + Encoded(record.Folder) << kMountKey + Encoded(record.Mount);
  if (!record.Drive.isEmpty()) lines << kDriveKey + Encoded(record.Drive);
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

QString DriveIdentity(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  struct statfs fs {};
  if (::stat(path.constData(), &st) != 0 || ::statfs(path.constData(), &fs) != 0) return {};
  // A block device the system names by its file system's UUID (the serial of a FAT drive).
  const QDir uuids(QStringLiteral("/dev/disk/by-uuid"));
  for (const QString& uuid : uuids.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    struct stat device {};
    if (::stat(QFile::encodeName(uuids.filePath(uuid)).constData(), &device) == 0 &&
        S_ISBLK(device.st_mode) && device.st_rdev == st.st_dev)
      return QStringLiteral("uuid:") + uuid;
  }
  int id[2];
  static_assert(sizeof id == sizeof fs.f_fsid);
  std::memcpy(id, &fs.f_fsid, sizeof id);
  if (id[0] == 0 && id[1] == 0) return {};
  return QStringLiteral("fsid:%1:%2")
      .arg(static_cast<uint>(id[0]), 8, 16, QLatin1Char('0'))
      .arg(static_cast<uint>(id[1]), 8, 16, QLatin1Char('0'));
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

// The folder with the links in the part of it that exists resolved, so that a folder typed
// through a link to a drive is that drive's folder; the cleaned folder when it cannot be looked at.
QString ResolvedFolder(const QString& folder) {
  std::error_code ec;
  const std::filesystem::path path =
      std::filesystem::weakly_canonical(QFile::encodeName(RecordedFolder(folder)).toStdString(), ec);
  return ec ? RecordedFolder(folder)
            : QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

}  // namespace

TDestinationCheck CheckDestination(const QString& folder, const TDestinationRecord& last) {
  const bool wroteHere = !last.Mount.isEmpty() && (RecordedFolder(last.Folder) == RecordedFolder(folder) ||
                                                   ResolvedFolder(last.Folder) == ResolvedFolder(folder));
  if (!QFileInfo(folder).isDir())
    return wroteHere ? TDestinationCheck::NotConnected : TDestinationCheck::Make;
  if (!wroteHere) return TDestinationCheck::Use;
  if (MountPointOf(folder) == last.Mount) {
    // Another drive mounted where the one the set wrote to was.
    const QString drive = last.Drive.isEmpty() ? QString() : DriveIdentity(folder);
    return drive.isEmpty() || drive == last.Drive ? TDestinationCheck::Use : TDestinationCheck::UseMoved;
  }
  // The recorded mount point is an ordinary folder now, and the destination lies in it, on the file
  // system that holds it.
  const QString real = QFileInfo(folder).canonicalFilePath();
  const bool inMountPoint = real == last.Mount || real.startsWith(last.Mount + QLatin1Char('/'));
  if (inMountPoint && MountPointOf(last.Mount) != last.Mount && DeviceOf(folder) == DeviceOf(last.Mount))
    return TDestinationCheck::NotConnected;
  return TDestinationCheck::UseMoved;
}
