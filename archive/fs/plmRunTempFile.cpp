#include "fs/plmRunTempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "base/plmHelpers.h"
#include "osEnvironment.h"
#include "osFolders.h"

namespace plm {

using quorvel::os::UniqueFd;

namespace {

std::atomic<bool> allowUnnamed{true};

constexpr const char* kRecordHeader = "quorvel run record 1\n";
constexpr const char* kRecordSuffix = ".rec";

// Paths are kept hexadecimal in a record, so that any byte (a blank, a line break) survives.
std::string ToHex(const std::string& s) {
  return HexText(s.data(), s.size());
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source (a very old kernel): a name of the process and a counter still differs
      // per call, and O_EXCL refuses any name that exists.
      static std::atomic<unsigned long long> counter{0};
      const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
      for (size_t i = got; i < bytes; ++i) raw[i] = static_cast<unsigned char>(mix >> (8 * (i % 8)));
      break;
    }
    got += static_cast<size_t>(n);
  }
  return ToHex(std::string(raw.begin(), raw.end()));
}

bool FromHex(const std::string& text, std::string& s) {
  if (text.size() % 2 != 0) return false;
  s.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    s += static_cast<char>(v);
  }
  return true;
}

// The absolute path of an open folder.
std::string PathOfFolder(int folderFd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return {};
  return std::string(target, static_cast<size_t>(n));
}

std::string FolderOfPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "runs" in the user's state folder, which outlives a restart; empty (with the reason) when it
// cannot be had.
std::string StateRecordFolder(std::string& error) {
  const std::string state = quorvel::os::UserStateFolder(error);
  if (state.empty()) return {};
  const std::string folder = state + "/runs";
  return quorvel::os::ForcePrivateFolders(folder, error) ? folder : std::string();
}

// "runs" in the user's runtime folder: where the records go when the state folder cannot be had.
std::string RuntimeRecordFolder(std::string& error) {
  const std::string runtime = quorvel::os::UserRuntimeFolder(error);
  if (runtime.empty()) return {};
  const std::string folder = runtime + "/runs";
  return quorvel::os::ForcePrivateFolders(folder, error) ? folder : std::string();
}

std::string RecordFolder() {
  std::string error;
  const std::string state = StateRecordFolder(error);
  return state.empty() ? RuntimeRecordFolder(error) : state;
}

// A file a record lists, and its line there.
struct TRecordedFile {
  std::string Path;
  unsigned long long Device = 0, Inode = 0;
  bool Expected = false;  // named before it was made, not known to exist
  long long Since = 0;    // Expected: when it was named

  std::string Line() const {
    if (Expected) return "? " + std::to_string(Since) + " " + ToHex(Path) + "\n";
    return "+ " + std::to_string(Device) + " " + std::to_string(Inode) + " " + ToHex(Path) + "\n";
  }
};

// This process's record of the named files it made and has not yet published or removed. Lines
// "+ <device> <inode> <hex path>" add a file, "- <hex path>" take it back, and
// "? <time> <hex path>" names a file about to be made (its "+" line follows once it exists). The process
// holds the record locked (flock) while it lives; the kernel drops the lock when it dies in any way.
class TRunRecord {
 public:
  static TRunRecord& Get() {
    static TRunRecord record;
    return record;
  }
  ~TRunRecord() {
    if (fd_ && pid_ == ::getpid() && open_.empty()) ::unlink(file_.c_str());
  }

  // durable: flushed to the disk before the call returns (a named file that a power loss would
  // otherwise leave unrecorded).
  void Add(dev_t device, ino_t inode, const std::string& path, bool durable) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Write(FileOf(device, inode, path).Line(), path, durable)) open_.insert(path);
  }

  // Names a file before it is made with O_EXCL, flushed to the disk: a death (or a power loss) at
  // any moment after leaves it listed. Confirm (or Remove) follows.
  void Expect(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    TRecordedFile file;
    file.Path = path;
    file.Expected = true;
    file.Since = static_cast<long long>(::time(nullptr));
    if (Write(file.Line(), path, true)) open_.insert(path);
  }
  // The expected file exists now, as this device and inode.
  void Confirm(dev_t device, ino_t inode, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (open_.count(path) != 0) Write(FileOf(device, inode, path).Line(), path, false);
  }

  void Remove(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = open_.find(path);
    if (!fd_ || pid_ != ::getpid() || it == open_.end()) return;
    open_.erase(it);
    if (open_.empty()) {
      // Nothing of this process is left to clean: the record starts again.
      if (::ftruncate(fd_.Get(), 0) == 0 && WriteAll(fd_.Get(), kRecordHeader)) return;
    }
    WriteAll(fd_.Get(), "- " + ToHex(path) + "\n");
  }

  // Whether fd is this process's own record.
  bool IsOwn(const struct stat& st) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fd_ && pid_ == ::getpid() && st.st_dev == device_ && st.st_ino == inode_;
  }

 private:
  static TRecordedFile FileOf(dev_t device, ino_t inode, const std::string& path) {
    TRecordedFile file;
    file.Path = path;
    file.Device = static_cast<unsigned long long>(device);
    file.Inode = static_cast<unsigned long long>(inode);
    return file;
  }

  // Appends a line about path, an absolute path (a relative one would mean another file to the
  // process that cleans up); under mutex_.
  bool Write(const std::string& line, const std::string& path, bool durable) {
    if (path.empty() || path[0] != '/' || !Ready() || !WriteAll(fd_.Get(), line)) return false;
    if (durable) ::fdatasync(fd_.Get());
    return true;
  }

  // Opens this process's record when there is none (a child after fork makes its own).
  bool Ready() {
    if (pid_ != ::getpid()) {
      fd_.Reset();  // the parent's: it stays the parent's, locked by the parent
      pid_ = ::getpid();
      open_.clear();
    }
    if (fd_ && !open_.empty()) return true;
    // Between runs the state folder may have changed (another user's environment, a test's) or
    // the record may have been removed: the record is looked for anew.
    const std::string folder = RecordFolder();
    struct stat now {};
    const bool stillThere =
        fd_ && ::lstat(file_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
    if (stillThere && !folder.empty() && file_.compare(0, folder.size() + 1, folder + "/") == 0) return true;
    if (stillThere) ::unlink(file_.c_str());  // empty, in a folder no longer in use
    fd_.Reset();
    if (folder.empty()) return false;
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
      file_ = folder + "/run-" + std::to_string(pid_) + "-" + RandomHex(4) + kRecordSuffix;
      fd_.Reset(::open(file_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd_ && errno != EEXIST) return false;
    }
    struct stat st {};
    if (!fd_ || ::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd_.Get(), &st) != 0 ||
        !WriteAll(fd_.Get(), kRecordHeader)) {
      if (fd_) ::unlink(file_.c_str());
      fd_.Reset();
      return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }

  std::mutex mutex_;
  pid_t pid_ = 0;
  UniqueFd fd_;
  std::string file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::multiset<std::string> open_;  // the paths listed and not taken back
};

// The files a record still lists.
std::vector<TRecordedFile> ReadRecord(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  std::vector<TRecordedFile> files;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, hex, path;
    TRecordedFile file;
    fields >> kind;
    if (kind == "+" && fields >> file.Device >> file.Inode >> hex && FromHex(hex, file.Path)) {
      // It takes the place of its "?" line.
      for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->Expected && it->Path == file.Path) {
          files.erase(it);
          break;
        }
      }
      files.push_back(file);
    } else if (kind == "?" && fields >> file.Since >> hex && FromHex(hex, file.Path)) {
      file.Expected = true;
      files.push_back(file);
    } else if (kind == "-" && fields >> hex && FromHex(hex, path)) {
      for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->Path == path) {
          files.erase(it);
          break;
        }
      }
    }
  }
  return files;
}

// Removes a recorded file if it is still that file. False when it must stay listed: its folder
// cannot be reached now, or it could not be removed.
bool RemoveRecordedFile(const TRecordedFile& file) {
  struct stat st {};
  if (::lstat(file.Path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    struct stat folder {};
    return ::stat(FolderOfPath(file.Path).c_str(), &folder) == 0;  // gone, unless its drive is
  }
  // An expected file is known by its name alone, which was random and unused when it was named
  // (O_EXCL): it must be a file of one link that was made or changed since (a change time cannot
  // be set back; FAT keeps it to 2 seconds).
  const bool same = S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (file.Expected ? st.st_nlink == 1 && st.st_ctime >= file.Since - 2
                                   : static_cast<unsigned long long>(st.st_dev) == file.Device &&
                                         static_cast<unsigned long long>(st.st_ino) == file.Inode);
  if (!same) return true;  // another file took the name: not ours
  return ::unlink(file.Path.c_str()) == 0 || errno == ENOENT;
}

void CleanRecord(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (TRunRecord::Get().IsOwn(st)) return;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return;  // its process still runs
  std::string kept;
  for (const TRecordedFile& file : ReadRecord(fd.Get())) {
    if (RemoveRecordedFile(file)) continue;
    kept += file.Line();
  }
  if (kept.empty()) {
    ::unlink(path.c_str());
  } else if (::ftruncate(fd.Get(), 0) == 0) {
    ::lseek(fd.Get(), 0, SEEK_SET);
    WriteAll(fd.Get(), kRecordHeader + kept);
  }
}

}  // namespace

void RemoveDeadRunFiles() {
  // Both places: a run may have kept its record in the runtime folder while the state folder could
  // not be had.
  std::string error;
  for (const std::string& folder : {StateRecordFolder(error), RuntimeRecordFolder(error)}) {
    if (folder.empty()) continue;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) continue;
    std::vector<std::string> records;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string name = e->d_name;
      const size_t suffix = std::char_traits<char>::length(kRecordSuffix);
      if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kRecordSuffix) == 0)
        records.push_back(folder + "/" + name);
    }
    for (const std::string& record : records) CleanRecord(record);
  }
}

std::string RunRecordNotice() {
  std::string stateError, runtimeError;
  if (!StateRecordFolder(stateError).empty()) return {};
  const std::string runtime = RuntimeRecordFolder(runtimeError);
  std::string notice =
      "The record of the run's temporary files cannot be kept in the state folder (" + stateError + ")";
  if (!runtime.empty()) return notice + "; it is kept in " + runtime + " until the next restart";
  return notice + " nor in the runtime folder (" + runtimeError +
         "): a temporary file of a run that is killed may stay behind";
}

// ---------------------------------------------------------------------------------------------

TRunTempFile::TRunTempFile(TRunTempFile&& other) noexcept {
  *this = std::move(other);
}

TRunTempFile& TRunTempFile::operator=(TRunTempFile&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  fd_ = std::move(other.fd_);
  folderFd_ = std::move(other.folderFd_);
  folder_ = std::move(other.folder_);
  prefix_ = std::move(other.prefix_);
  name_ = std::exchange(other.name_, std::string());
  publishedName_ = std::move(other.publishedName_);
  display_ = std::move(other.display_);
  described_ = other.described_;
  device_ = other.device_;
  inode_ = other.inode_;
  statted_ = other.statted_;
  published_ = other.published_;
  return *this;
}

void TRunTempFile::StatOnce() const {
  if (statted_ || !fd_) return;
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) return;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  statted_ = true;
}

void TRunTempFile::Describe() const {
  if (described_) return;
  if (folder_.empty() && fd_) {
    // An unnamed file's path is its folder's followed by "#inode (deleted)".
    folder_ = FolderOfPath(PathOfFolder(fd_.Get()));
    if (folder_ == ".") folder_.clear();
  }
  display_ = Join(folder_, published_ ? publishedName_ : std::string("(unnamed temporary file)"));
  described_ = true;
}

const std::string& TRunTempFile::DisplayName() const {
  Describe();
  return display_;
}

const std::string& TRunTempFile::Folder() const {
  Describe();
  return folder_;
}

dev_t TRunTempFile::Device() const {
  StatOnce();
  return device_;
}

ino_t TRunTempFile::Inode() const {
  StatOnce();
  return inode_;
}

void TRunTempFile::AllowUnnamed(bool allow) {
  allowUnnamed = allow;
}

bool TRunTempFile::Create(const std::string& folder, const std::string& prefix, int& error) {
  const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = errno;
    return false;
  }
  return Create(dir.Get(), prefix, error);
}

bool TRunTempFile::Create(int folderFd, const std::string& prefix, int& error) {
  Discard();
  published_ = false;
  described_ = statted_ = false;
  folder_.clear();
  display_.clear();
  publishedName_.clear();
  prefix_ = prefix;
  if (allowUnnamed) {
    // Unnamed: nothing else is needed now (Describe finds the rest when asked).
    fd_.Reset(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_) return true;
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = errno;
      return false;
    }
  }
  folderFd_.Reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!folderFd_) {
    error = errno;
    return false;
  }
  folder_ = PathOfFolder(folderFd_.Get());
  if (!CreateNamed(prefix, error)) {
    folderFd_.Reset();
    return false;
  }
  StatOnce();
  if (!statted_) {
    error = errno;
    Discard();
    return false;
  }
  display_ = Join(folder_, name_);
  described_ = true;
  TRunRecord::Get().Confirm(device_, inode_, display_);
  return true;
}

bool TRunTempFile::CreateNamed(const std::string& prefix, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomHex(8);
    // Recorded before it exists, so that no moment leaves it made and unrecorded.
    const std::string path = Join(folder_, name);
    TRunRecord::Get().Expect(path);
    fd_.Reset(
        ::openat(folderFd_.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_) {
      name_ = name;
      return true;
    }
    error = errno;
    TRunRecord::Get().Remove(path);
    if (error != EEXIST) break;
  }
  return false;
}

bool TRunTempFile::LinkAs(int folderFd, const std::string& name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.Get());
  if (::linkat(AT_FDCWD, self, folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // No /proc: the descriptor itself, which needs the right to read any file.
  return ::linkat(fd_.Get(), "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool TRunTempFile::Publish(int folderFd, const std::string& name, int& error) {
  if (!fd_ || published_) {
    error = EBADF;
    return false;
  }
  if (!name_.empty()) {
    const std::string target = Join(PathOfFolder(folderFd), name);
    if (::renameat(folderFd_.Get(), name_.c_str(), folderFd, name.c_str()) != 0) {
      error = errno;
      return false;
    }
    TRunRecord::Get().Remove(display_);
    name_.clear();
    display_ = target;
    published_ = true;
    return true;
  }
  if (!LinkAs(folderFd, name)) {
    if (errno != EEXIST) {
      error = errno;
      return false;
    }
    // The name is taken: a fresh name beside it first (recorded before it exists), then a rename.
    std::string side;
    std::string sidePath;
    bool linked = false;
    StatOnce();
    const std::string folder = PathOfFolder(folderFd);
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      side = prefix_ + RandomHex(8);
      sidePath = Join(folder, side);
      TRunRecord::Get().Add(device_, inode_, sidePath, false);
      linked = LinkAs(folderFd, side);
      error = errno;
      if (!linked) TRunRecord::Get().Remove(sidePath);
      if (!linked && error != EEXIST) return false;
    }
    if (!linked) return false;
    const bool renamed = ::renameat(folderFd, side.c_str(), folderFd, name.c_str()) == 0;
    error = errno;
    if (!renamed) ::unlinkat(folderFd, side.c_str(), 0);
    TRunRecord::Get().Remove(sidePath);
    if (!renamed) return false;
  }
  publishedName_ = name;
  described_ = false;
  published_ = true;
  return true;
}

bool TRunTempFile::Publish(const std::string& path, int& error) {
  const UniqueFd dir(::open(FolderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = errno;
    return false;
  }
  const auto slash = path.find_last_of('/');
  return Publish(dir.Get(), slash == std::string::npos ? path : path.substr(slash + 1), error);
}

void TRunTempFile::Discard() noexcept {
  if (fd_ && !published_ && !name_.empty() && statted_) {
    struct stat st {};
    if (::fstatat(folderFd_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
      ::unlinkat(folderFd_.Get(), name_.c_str(), 0);
    TRunRecord::Get().Remove(display_);
  }
  name_.clear();
  fd_.Reset();
  folderFd_.Reset();
}

}  // namespace plm
