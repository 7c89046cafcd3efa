/*
 * Answers drive questions on Linux from /proc/self/mountinfo, statvfs, /sys/dev/block and the
 * /dev/disk link folders. A path is first made canonical at its nearest existing folder. It is
 * then matched to the mount with the longest mount point above it. That mount's file-system type
 * and device numbers decide the type, label and serial answers. Every call rereads the mount
 * table, so answers follow mounts and media changes without caching. SetVolumeLabel always returns
 * false.
 */
#include "osDriveLinux.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace quorvel::os {

namespace {

std::string ReadSmallFile(const fs::path& Path) {
  std::ifstream In(Path);
  std::ostringstream Out;
  // A file that cannot be opened gives an empty string.
  Out << In.rdbuf();
  return Out.str();
}

// Undoes the octal escapes of mountinfo fields (\040 blank, \011 tab, \012 line feed, \134 backslash).
std::string UnescapeOctal(const std::string& Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto IsOctal = [&](size_t k) { return Text[k] >= '0' && Text[k] <= '7'; };
    // Example: "a\040b" becomes "a b"; octal 040 is 32, and i then skips the three digits.
    if (Text[i] == '\\' && i + 3 < Text.size() && IsOctal(i + 1) && IsOctal(i + 2) && IsOctal(i + 3)) {
      Out += static_cast<char>(std::stoi(Text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      Out += Text[i];
    }
  }
  return Out;
}

// Undoes the \xHH escapes of /dev/disk/by-label names.
std::string UnescapeHex(const std::string& Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto IsHex = [&](size_t k) { return std::isxdigit(static_cast<unsigned char>(Text[k])) != 0; };
    // Example: "My\x20Disk" becomes "My Disk"; hex 20 is 32, and i skips the x and both digits.
    if (Text[i] == '\\' && i + 3 < Text.size() && Text[i + 1] == 'x' && IsHex(i + 2) && IsHex(i + 3)) {
      Out += static_cast<char>(std::stoi(Text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      Out += Text[i];
    }
  }
  return Out;
}

// The canonical form of Path's nearest existing folder (Path itself when it exists).
std::optional<std::string> ExistingCanonical(const std::string& Path) {
  std::error_code Ec;
  // An empty Path stands for the current folder; a relative one is joined to it before
  // normalising.
  fs::path P = Path.empty() ? fs::current_path(Ec) : fs::path(Path);
  if (Ec) return std::nullopt;
  if (P.is_relative()) P = fs::current_path(Ec) / P;
  if (Ec) return std::nullopt;
  P = P.lexically_normal();
  // Climbing to the parent lets a file not yet written resolve to its folder, e.g.
  // "/home/u/new/a.zip" with no "new" gives "/home/u"; reaching a root that exists reports false
  // yields nothing.
  while (!fs::exists(P, Ec)) {
    if (!P.has_relative_path()) return std::nullopt;
    P = P.parent_path();
  }
  const fs::path Canonical = fs::canonical(P, Ec);
  if (Ec) return std::nullopt;
  return Canonical.string();
}

// The mount that holds an existing canonical path: the longest mount point above it, the later line
// when two mounts share a mount point.
std::optional<TMountEntry> MountOf(const std::string& CanonicalPath) {
  std::optional<TMountEntry> Best;
  for (TMountEntry& Entry : ParseMountInfo(ReadSmallFile("/proc/self/mountinfo")))
    if (IsPathUnder(CanonicalPath, Entry.MountPoint) &&
        (!Best || Entry.MountPoint.size() >= Best->MountPoint.size()))
      Best = std::move(Entry);
  return Best;
}

std::optional<TMountEntry> MountOfRoot(const std::string& Root) {
  if (Root.empty()) return std::nullopt;
  std::error_code Ec;
  // The root must be an existing folder; making it canonical lets a symbolic link to a mount point
  // still find its mount.
  if (!fs::is_directory(Root, Ec)) return std::nullopt;
  const fs::path Canonical = fs::canonical(Root, Ec);
  if (Ec) return std::nullopt;
  return MountOf(Canonical.string());
}

bool IsRemoteFileSystem(const std::string& Type) {
  static const char* Remote[] = {"nfs",   "nfs4",           "cifs",  "smb3",       "smbfs",     "ncpfs",
                                 "afs",   "coda",           "9p",    "ceph",       "glusterfs", "fuse.sshfs",
                                 "sshfs", "fuse.glusterfs", "davfs", "fuse.davfs2"};
  return std::find(std::begin(Remote), std::end(Remote), Type) != std::end(Remote);
}

bool IsRemovableDevice(unsigned Major, unsigned Minor) {
  if (Major == 0) return false;  // no block device behind the file system
  std::error_code Ec;
  fs::path Dev = fs::canonical("/sys/dev/block/" + std::to_string(Major) + ":" + std::to_string(Minor), Ec);
  if (Ec) return false;
  // A partition's sysfs folder has a partition file, and the removable flag sits on its parent
  // disk, e.g. sdb1 reads sdb's flag.
  if (fs::exists(Dev / "partition", Ec)) Dev = Dev.parent_path();  // a partition: its disk has the flag
  // The flag counts as set when the file starts with '1'; a missing file reads as empty and gives
  // false.
  return ReadSmallFile(Dev / "removable").rfind('1', 0) == 0;
}

// The name of the /dev/disk/<Folder> link that points at the device Major:Minor; empty when none.
std::string DiskLinkName(const char* Folder, unsigned Major, unsigned Minor) {
  if (Major == 0) return {};
  std::error_code Ec;
  // Each link is followed by stat to the block device it names, and the first whose device numbers
  // match gives its name; a missing folder yields no entries through Ec.
  for (const fs::directory_entry& Link : fs::directory_iterator(fs::path("/dev/disk") / Folder, Ec)) {
    struct stat St {};
    if (::stat(Link.path().c_str(), &St) == 0 && S_ISBLK(St.st_mode) && major(St.st_rdev) == Major &&
        minor(St.st_rdev) == Minor)
      return Link.path().filename().string();
  }
  return {};
}

// The first 8 hex digits of a UUID as a number ("ABCD-1234" gives 0xABCD1234); nullopt for fewer.
std::optional<uint32_t> SerialFromUuid(const std::string& Uuid) {
  std::string Digits;
  for (char C : Uuid)
    if (std::isxdigit(static_cast<unsigned char>(C)) && Digits.size() < 8) Digits += C;
  if (Digits.size() < 8) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(Digits, nullptr, 16));
}

}  // namespace

std::vector<TMountEntry> ParseMountInfo(const std::string& Text) {
  // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
  std::vector<TMountEntry> Entries;
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    std::istringstream Fields(Line);
    std::string Id, Parent, Device, Root, MountPoint, Field;
    // Lines with fewer than five leading fields are skipped.
    if (!(Fields >> Id >> Parent >> Device >> Root >> MountPoint)) continue;
    // The optional fields vary in number, so everything up to the lone "-" is skipped; a line
    // without it, or without type and source after it, is dropped.
    while (Fields >> Field && Field != "-") {
    }
    TMountEntry Entry;
    if (Field != "-" || !(Fields >> Entry.FileSystem >> Entry.Source)) continue;
    Entry.MountPoint = UnescapeOctal(MountPoint);
    Entry.Source = UnescapeOctal(Entry.Source);
    // A device field that is not two numbers drops the line; major 0 marks a file system with no
    // block device, which IsRemovableDevice and DiskLinkName treat as none.
    if (std::sscanf(Device.c_str(), "%u:%u", &Entry.Major, &Entry.Minor) != 2) continue;
    Entries.push_back(std::move(Entry));
  }
  return Entries;
}

std::string TLinuxDriveLayer::RootOf(const std::string& Path) {
  const auto Canonical = ExistingCanonical(Path);
  if (!Canonical) return {};
  const auto Mount = MountOf(*Canonical);
  // Only the mount point is returned, so every path on one mount gets the same root.
  return Mount ? Mount->MountPoint : std::string();
}

TDriveType TLinuxDriveLayer::DriveType(const std::string& Root) {
  const auto Mount = MountOfRoot(Root);
  if (!Mount) return TDriveType::NoRootDir;
  const std::string& Type = Mount->FileSystem;
  // The order matters: remote and memory types first, then optical formats, and only then the
  // device's removable flag, so an iso9660 mount from a removable device is CdRom.
  if (IsRemoteFileSystem(Type)) return TDriveType::Remote;
  if (Type == "tmpfs" || Type == "ramfs") return TDriveType::RamDisk;
  if (Type == "iso9660" || Type == "udf") return TDriveType::CdRom;
  if (IsRemovableDevice(Mount->Major, Mount->Minor)) return TDriveType::Removable;
  return TDriveType::Fixed;
}

bool TLinuxDriveLayer::IsReady(const std::string& Root) {
  struct statvfs Vfs {};
  // Ready means only that statvfs succeeds on the root.
  return !Root.empty() && ::statvfs(Root.c_str(), &Vfs) == 0;
}

bool TLinuxDriveLayer::VolumeInfo(const std::string& Root, TVolumeInfo& Out, std::string& ErrorText) {
  struct statvfs Vfs {};
  if (Root.empty() || ::statvfs(Root.c_str(), &Vfs) != 0) {
    // An empty root reports ENOENT's text, since statvfs was not called.
    ErrorText = std::strerror(Root.empty() ? ENOENT : errno);
    return false;
  }
  const auto Mount = MountOfRoot(Root);
  if (!Mount) {
    ErrorText = std::strerror(ENOENT);
    return false;
  }
  Out = TVolumeInfo{};
  Out.FileSystem = Mount->FileSystem;
  Out.MaxComponentLength = static_cast<uint32_t>(Vfs.f_namemax);
  Out.FileSystemFlags = static_cast<uint32_t>(Vfs.f_flag);
  // The label is the name of the by-label link that resolves to this device, empty when there is
  // none.
  Out.Label = UnescapeHex(DiskLinkName("by-label", Mount->Major, Mount->Minor));
  const auto Serial = SerialFromUuid(DiskLinkName("by-uuid", Mount->Major, Mount->Minor));
  // With no by-uuid link, or a UUID with fewer than eight hex digits, the low 32 bits of the
  // file-system id are used.
  Out.Serial = Serial ? *Serial : static_cast<uint32_t>(Vfs.f_fsid);
  return true;
}

bool TLinuxDriveLayer::DiskSpace(const std::string& Root, TDiskSpace& Out) {
  struct statvfs Vfs {};
  if (Root.empty() || ::statvfs(Root.c_str(), &Vfs) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users, so Free can be less than the drive's
  // free blocks; both products use the fragment size, e.g. 1000 blocks of 4096 bytes give 4096000.
  Out.Free = static_cast<uint64_t>(Vfs.f_bavail) * Vfs.f_frsize;
  Out.Total = static_cast<uint64_t>(Vfs.f_blocks) * Vfs.f_frsize;
  return true;
}

bool TLinuxDriveLayer::SetVolumeLabel(const std::string&, const std::string&) {
  return false;
}

}  // namespace quorvel::os
