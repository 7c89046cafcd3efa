// File, folder, attribute and temporary-file routines of the engine on Linux.
//
// Attribute word: the engine keeps the Windows attribute bits of the ZIP format. On this system it
// is derived from the file's type and mode (AttrFromMode): a folder is 0x10; a regular file is 0x20
// (archive), plus 0x01 (read-only) when its owner may not write it. Hidden and system are never set.
// The scanner and the "unchanged" test of an incremental run use the same routine.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/plmConsts.h"

namespace plm {

inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faNormal = 0x80;

// Attribute word of a file of this mode (st_mode): 0x10 folder, 0x20 (+0x01) regular file, 0 other.
uint32_t AttrFromMode(mode_t mode);

// Nanoseconds since the epoch of a time from stat.
constexpr int64_t StatTimeNs(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// What tells one version of a file from another: its identity, size and times. A write, a
// truncation, a replacement or a change of status between two looks makes them differ (as finely
// as the file system keeps its times).
struct TFileState {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = 0;
  int64_t AccessedNs = 0;
  int64_t ChangedNs = 0;

  // The state of an open file, or of the file a path names (links followed); false when unknown.
  static bool OfHandle(int fd, TFileState& out);
  static bool OfPath(const std::string& path, TFileState& out);
  // The modification time in whole seconds (rounded down).
  time_t ModifiedSeconds() const {
    return static_cast<time_t>(ModifiedNs / 1000000000 - (ModifiedNs % 1000000000 < 0 ? 1 : 0));
  }
  // Same file, size, modification and status-change time; the access time is left out, as reading
  // the file changes it.
  bool SameVersion(const TFileState& other) const;
};

// True when path names a folder (links followed).
bool DirExists(const std::string& path);
// True, with attr := its attribute word, when path names a regular file or a symbolic link to
// one (the target's attributes); otherwise False and attr := 0 (folders, missing names, links to
// folders, broken links, FIFOs, sockets, devices).
bool GetFileAttr(const std::string& path, uint32_t& attr);
bool FileExistsEx(const std::string& path);
// A file whose attributes have none of folder, read-only, system, hidden.
bool IsPlainFile(const std::string& path);

// Creates every missing folder of dir (mode 0777 less the umask); True when dir exists afterwards.
bool ForceDirs(const std::string& dir);
// Creates a folder tree, parents first. An empty dir throws E_RAISE(E_UNABLETOCREATEDIR "Unable to create
// directory").
bool CreateDirTree(const std::string& dir);

// Removes one file (never a folder); True on success.
bool DeleteFile(const std::string& path);
// Deletes one file (never a folder, and a symbolic link itself rather than its target); a
// read-only file is deleted too (its mode plays no part in unlinking on this system). doAllowUndo hands the
// file to the trash handler (SetTrashHandler); without one the file is deleted for good.
bool DeleteFileEx(const std::string& path, TDeleteOptions options);
// The application installs the desktop's move-to-trash here; returns True when the file was moved.
using TTrashHandler = std::function<bool(const std::string& path)>;
void SetTrashHandler(TTrashHandler handler);

// True when the folder tree holds no files: "." and ".." are skipped, other folders (dot folders
// too) are searched; symbolic links to folders are not followed; regular files and links to
// regular files count as files, other entries do not.
bool DirHasNoFiles(const std::string& dir);

// Whether the folder of path can be written: a temporary file ("plm" prefix) can be made and
// removed there; a missing folder counts when it can be created (it is removed again, last level).
// When it cannot, error (when given) receives the system's reason.
bool CanWriteToFolder(const std::string& path, int* error = nullptr);

// Whether the file system that holds path has room but no inode left for another file or folder.
bool NoInodesLeft(const std::string& path);

// Renames from to to, never over anything at to (a file, a folder, a link, even one that leads
// nowhere): false with errno set (EEXIST when to is taken).
bool RenameNoReplace(const std::string& from, const std::string& to);

// The file path names with its symbolic links resolved, when it names an existing file through a
// link; otherwise path itself.
std::string ResolveLinks(const std::string& path);

// Current folder, empty when it cannot be read.
std::string GetCurrentDir();

// The system temporary folder with a trailing "/": $Temp, else $TMPDIR, else "/tmp".
std::string SystemTempDir();

// Creates a new empty file with a unique name "plmXXXXXX" exclusively and with mode 0600 in dir
// (or in SystemTempDir when dir is empty or not a folder; created when missing) and returns its
// full name; empty when no file could be made. When fd is given, the file stays open for reading
// and writing (close-on-exec) and the caller owns the descriptor; otherwise it is closed.
std::string MakeTempFileName(const std::string& dir, int* fd = nullptr);

// attr and 0x40BF: normal, archive, read-only, hidden, volume, system, folder, encrypted.
constexpr uint32_t FilterAttributes(uint32_t attr) {
  return attr & 0x40BF;
}
// Attribute mask of a set: fsReadOnly 0x01, fsHidden 0x02, fsSysFile 0x04, fsVolumeID 0x08,
// fsDirectory 0x10, fsArchive 0x20, fsCompressed 0x800, fsEncrypted 0x4000, fsReparsePoints 0x400.
uint32_t AttrSetToMask(TplmFileAttributes set);

}  // namespace plm
