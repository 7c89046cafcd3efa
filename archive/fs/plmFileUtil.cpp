/*
 * Wraps POSIX calls (stat, lstat, mkdir, unlink, renameat2, statvfs, mkostemp, realpath) into the
 * engine's file routines, which report failure as false or an empty string; only CreateDirTree
 * throws, and only for an empty dir. Attribute words come from AttrFromMode, which GetFileAttr
 * applies and IsPlainFile and DirHasNoFiles reach through it. The trash handler is one
 * function-local object written by SetTrashHandler and read by DeleteFileEx, so a handler set once
 * serves every later undoable delete.
 */
#include "fs/plmFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/plmPaths.h"
#include "fs/plmRunTempFile.h"

namespace plm {

namespace {

// A function-local static is built on first use, whatever the order of static initialization; it
// stays empty until SetTrashHandler assigns one.
TTrashHandler& TrashHandler() {
  static TTrashHandler handler;
  return handler;
}

// Deleter for unique_ptr, so every return from DirHasNoFiles closes the directory stream.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// A symbolic link counts as the file it points to when that is a regular file.
bool IsFileEntry(const std::string& path) {
  uint32_t attr = 0;
  return GetFileAttr(path, attr);
}

}  // namespace

// Example: mode 0100644 (regular, owner may write) gives 0x20, 0100444 gives 0x21, and a FIFO or
// socket gives 0.
uint32_t AttrFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return faDirectory;
  if (S_ISREG(mode)) return faArchive | ((mode & S_IWUSR) ? 0 : faReadOnly);
  return 0;
}

namespace {

TFileState StateOf(const struct stat& st) {
  TFileState s;
  s.Device = static_cast<uint64_t>(st.st_dev);
  s.Inode = static_cast<uint64_t>(st.st_ino);
  s.Size = static_cast<int64_t>(st.st_size);
  s.ModifiedNs = StatTimeNs(st.st_mtim);
  s.AccessedNs = StatTimeNs(st.st_atim);
  s.ChangedNs = StatTimeNs(st.st_ctim);
  return s;
}

}  // namespace

// A negative descriptor is rejected before fstat; out is written only on success.
bool TFileState::OfHandle(int fd, TFileState& out) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  out = StateOf(st);
  return true;
}

// stat follows links, so the state is the target's; an empty path fails without a system call.
bool TFileState::OfPath(const std::string& path, TFileState& out) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  out = StateOf(st);
  return true;
}

// Device and inode catch a file replaced by rename even when its size and times happen to agree.
bool TFileState::SameVersion(const TFileState& other) const {
  return Device == other.Device && Inode == other.Inode && Size == other.Size &&
         ModifiedNs == other.ModifiedNs && ChangedNs == other.ChangedNs;
}

bool DirExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileAttr(const std::string& path, uint32_t& attr) {
  // Cleared first, so every false return leaves attr at 0.
  attr = 0;
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  // st now holds the target's data, so a broken link fails here and a link to a folder fails the
  // regular-file test.
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  attr = AttrFromMode(st.st_mode);
  return true;
}

bool FileExistsEx(const std::string& path) {
  uint32_t attr;
  return GetFileAttr(path, attr);
}

bool IsPlainFile(const std::string& path) {
  uint32_t attr;
  // Since AttrFromMode never sets hidden or system, this is true for a regular file, or a link to
  // one, that its owner may write.
  return GetFileAttr(path, attr) && (attr & (faDirectory | faReadOnly | faSysFile | faHidden)) == 0;
}

bool ForceDirs(const std::string& dir) {
  if (dir.empty()) return false;
  if (DirExists(dir)) return true;
  // The trailing slash gives the loop a delimiter after the last level: for p "/x/a/b/" mkdir is
  // tried on "/x", "/x/a" and "/x/a/b".
  const std::string p = AppendSlash(ExpandFileName(AppendSlash(dir)));
  // Every prefix up to a "/"; existing ones simply fail.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == PathDelim) mkdir(p.substr(0, i).c_str(), 0777);
  // mkdir's results are ignored, as existing levels fail; only the final check decides.
  return DirExists(dir);
}

bool CreateDirTree(const std::string& dir) {
  if (dir.empty()) throw E_RAISE(E_UNABLETOCREATEDIR);
  const std::string d = ExcludeTrailingSlash(dir);
  // A d that is empty once its trailing slash is removed counts as done.
  if (d.empty() || DirExists(d)) return true;
  const std::string parent = ExtractFilePath(d);
  bool result = true;
  // Parents are built first by recursion; the parent != d check ends it when ExtractFilePath gives
  // the same path back.
  if (!parent.empty() && parent != d) result = CreateDirTree(parent);
  if (result) result = ForceDirs(d);
  return result;
}

bool DeleteFile(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link is removed itself, even one that leads to a folder.
  if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool DeleteFileEx(const std::string& path, TDeleteOptions options) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // The handler's answer is returned as is; with no handler, or any other option, the file is
  // unlinked.
  if (options == doAllowUndo && TrashHandler()) return TrashHandler()(path);
  return unlink(path.c_str()) == 0;
}

void SetTrashHandler(TTrashHandler handler) {
  TrashHandler() = std::move(handler);
}

bool DirHasNoFiles(const std::string& dir) {
  // An empty dir means the current folder; a folder that cannot be opened counts as holding no
  // files.
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return true;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = JoinPath(AppendSlash(dir), name);
    struct stat st;
    // An entry that vanishes or cannot be read between readdir and lstat is skipped.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // lstat keeps links to folders out of this branch; IsFileEntry then counts such a link only
      // when it leads to a regular file.
      if (!DirHasNoFiles(AppendSlash(full))) return false;
    } else if (IsFileEntry(full)) {
      return false;
    }
  }
  return true;
}

bool CanWriteToFolder(const std::string& path, int* error) {
  const std::string d = ExtractFileDir(path);
  int why = 0;
  bool r = false;
  if (DirExists(d)) {
    // A file made there (without a name where the file system allows it) and dropped at once.
    TRunTempFile probe;
    r = probe.Create(d, ".plm", why);
  } else {
    r = ForceDirs(d);
    // why takes errno as ForceDirs left it; on success only the deepest level is removed, not
    // parents ForceDirs made.
    why = errno;
    if (r) rmdir(d.c_str());
  }
  if (!r && error != nullptr) *error = why;
  return r;
}

bool NoInodesLeft(const std::string& path) {
  struct statvfs fs {};
  // A file system that reports zero inodes in all is never counted as full.
  return ::statvfs(path.c_str(), &fs) == 0 && fs.f_files > 0 && fs.f_favail == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only "unsupported" errors fall back; any other failure, EEXIST included, returns with errno
  // from renameat2.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without the no-replace rename (some network and FAT file systems): looked at first.
  struct stat st {};
  // lstat, so even a link that leads nowhere counts as taken.
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string ResolveLinks(const std::string& path) {
  struct stat st {};
  // Only a path that is itself a link is resolved; realpath's malloc'd result is freed by the
  // unique_ptr, and a failure such as a broken link returns path.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  const std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : path;
}

std::string GetCurrentDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string SystemTempDir() {
  for (const char* var : {"Temp", "TMPDIR"}) {
    const char* v = getenv(var);
    // An unset or empty variable is skipped.
    if (v && *v) return AppendSlash(v);
  }
  return "/tmp/";
}

std::string MakeTempFileName(const std::string& dir, int* fd) {
  std::string folder = (!dir.empty() && DirExists(dir)) ? dir : SystemTempDir();
  // If the folder cannot be made, mkostemp fails and an empty name is returned.
  if (!DirExists(folder)) ForceDirs(folder);
  std::string pattern = AppendSlash(folder) + "plmXXXXXX";
  // mkostemp rewrites the six X in place, so it gets a writable NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int h = mkostemp(buf.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (h < 0) return std::string();
  // Without fd only the name is returned; the file stays on disk.
  if (fd)
    *fd = h;
  else
    close(h);
  return std::string(buf.data());
}

uint32_t AttrSetToMask(TplmFileAttributes set) {
  static constexpr struct {
    TplmFileAttribute element;
    uint32_t bit;
  } kBits[] = {{fsReadOnly, 0x01},    {fsHidden, 0x02},      {fsSysFile, 0x04},
               {fsVolumeID, 0x08},    {fsDirectory, 0x10},   {fsArchive, 0x20},
               {fsCompressed, 0x800}, {fsEncrypted, 0x4000}, {fsReparsePoints, 0x400}};
  uint32_t mask = 0;
  for (const auto& b : kBits)
    if (set.Has(b.element)) mask |= b.bit;
  return mask;
}

}  // namespace plm
