// Output of extracted files that no symbolic link and no name can lead outside the target folder.
//
// Everything below the extraction folder is reached through directory descriptors: each folder of
// an entry's path is opened relative to its parent with O_NOFOLLOW (created when missing), so a
// symbolic link already in the target, as a folder on the way or as the file itself, is never
// followed. A file is written to a temporary file of its folder that cannot outlive the run
// (fs/plmRunTempFile.h: unnamed where the file system allows, else named and recorded), mode 0600,
// and given its final name only when the caller commits it, after its check passed; until then an
// existing file of that name is untouched, and Discard removes the temporary file. Mode and dates
// are set on the open descriptor, never through a path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fs/plmRunTempFile.h"
#include "osUniqueFd.h"

namespace plm {

using quorvel::os::UniqueFd;

// Why an output could not be made.
enum class TOutputError {
  None,
  LinkInTheWay,  // a symbolic link stands where a folder must be
  FileInTheWay,  // a file (or anything else that is no folder) stands where a folder must be
  NotAFile,      // a folder or a link stands at the file's own name
  System,        // the system refused (errno in the error's code)
};

// A folder reached without following links. Copies share the one descriptor, which is closed with
// the last of them.
class TOutputDir {
 public:
  TOutputDir() = default;
  explicit TOutputDir(UniqueFd fd) : fd_(fd ? std::make_shared<const UniqueFd>(std::move(fd)) : nullptr) {}
  int Fd() const { return fd_ ? fd_->Get() : -1; }
  bool IsOpen() const { return fd_ != nullptr; }

  // The folder at path itself (links in path are followed: the user chose it); created with its
  // parents when missing and create is set.
  static TOutputDir OpenRoot(const std::string& path, bool create, int& error);
  // The folder parts below this one, each opened with O_NOFOLLOW and created (mode 0777 less the
  // umask) when missing and create is set.
  TOutputDir OpenPath(const std::vector<std::string>& parts, bool create, TOutputError& why,
                      int& error) const;

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

// What an existing entry of a name in a folder is; changed, when given, receives its status-change
// time.
enum class TExistingKind { None, File, Folder, Other };
TExistingKind ExistingKind(const TOutputDir& dir, const std::string& name,
                           struct timespec* changed = nullptr);

// One file being extracted: a temporary file in its folder until Commit.
class TSafeOutputFile {
 public:
  // Creates the temporary file in dir (which it keeps open for itself); IsOpen() tells whether that
  // worked (errno in Error()).
  TSafeOutputFile(const TOutputDir& dir, const std::string& finalName);
  ~TSafeOutputFile();  // discards an uncommitted file
  TSafeOutputFile(const TSafeOutputFile&) = delete;
  TSafeOutputFile& operator=(const TSafeOutputFile&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  int Error() const { return error_; }
  // Writes all of count bytes (buffered); false on failure (errno in Error()). The bytes a failed
  // write could not put in the file are kept, so that Retry (once there is room, say) goes on where
  // it stopped.
  bool Write(const uint8_t* data, size_t count);
  // The same without the buffer, for data already whole in memory.
  bool WriteThrough(const uint8_t* data, size_t count);
  bool Retry() { return IsOpen() && Flush(); }
  // Flushes, sets mode and times (access, modification, as futimens takes them) on the descriptor
  // and gives the file its final name, replacing what had it. A folder standing at the final name
  // makes it fail (NotAFile). False on failure, the final name untouched; the temporary file is then
  // gone, unless the target was full (Error() says so): then it stays as it was, for Commit to be
  // tried again once there is room.
  bool Commit(mode_t mode, const struct timespec times[2], TOutputError& why);
  // Removes the temporary file.
  void Discard();
  // Puts the data of other (a temporary file written and not committed, in any folder) in place of
  // this one's so far: other's file becomes this one's when both lie on one file system, else its
  // bytes are copied; other is then empty. False on failure (errno in Error()); this file is then in
  // an unknown state and is to be discarded.
  bool TakeOver(TSafeOutputFile& other);

 private:
  bool Flush();
  // Writes count bytes, or keeps in the buffer what could not be written.
  bool WriteOrKeep(const uint8_t* data, size_t count);
  bool WriteAll(const uint8_t* data, size_t count, size_t& done);
  TOutputDir dir_;
  std::string finalName_;
  TRunTempFile file_;
  int error_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace plm
