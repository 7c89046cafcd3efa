// Temporary files that cannot outlive the run that makes them.
//
// Use a TRunTempFile for every file the engine writes first and names only once it is complete
// (the writer's new archive, a file being extracted), made in the folder where it will end up:
//
//   TRunTempFile file;
//   if (!file.Create(folderFd, ".qv-", error)) ...     // nothing has a name yet
//   ... write through file.Fd(), fsync ...
//   if (!file.Publish(folderFd, "name", error)) ...    // replaces "name" as rename(2) does
//   // an object destroyed before Publish removes its file
//
// Why nothing stays behind, whatever ends the process (an error, a crash, kill -9, power loss):
//  * Where the file system allows it the file is opened with O_TMPFILE. It has no name until
//    Publish links it (linkat) under its final name, so it vanishes with the process.
//  * linkat never replaces a name. When the final name exists, Publish links the file under a
//    fresh name beside it and renames that over the final name; the fresh name is recorded
//    (below) before it is made, so a death between the two steps is cleaned up too.
//  * Where the file system refuses O_TMPFILE (vfat, exFAT, many network file systems) the file
//    gets a fresh name, the prefix and 16 random hexadecimal digits, made with O_EXCL (so it is
//    never a file that existed). The name is recorded before the file is made, and its device and
//    inode once it exists.
//  * The record is a file of this process in a private folder of the program (the user's state
//    folder, "runs"; when that cannot be had, the same in the user's runtime folder), locked by the
//    process while it lives. RemoveDeadRunFiles, which a run calls
//    when it starts, reads the records of processes that have ended and removes each file they
//    list that is still the very file recorded (a regular file of this user under the recorded
//    name, with the recorded device and inode; for a file named but not yet known to exist, one
//    with a single link, made or changed since it was named), and nothing else. No file is ever
//    chosen by the shape of its name.
#pragma once

#include <sys/types.h>

#include <string>

#include "osUniqueFd.h"

namespace plm {

class TRunTempFile {
 public:
  TRunTempFile() = default;
  ~TRunTempFile() { Discard(); }
  TRunTempFile(TRunTempFile&& other) noexcept;
  TRunTempFile& operator=(TRunTempFile&& other) noexcept;
  TRunTempFile(const TRunTempFile&) = delete;
  TRunTempFile& operator=(const TRunTempFile&) = delete;

  // Makes an empty file (mode 0600, readable and writable through Fd) in the folder folderFd
  // refers to; prefix starts the name of a named file. False with the system's errno in error.
  bool Create(int folderFd, const std::string& prefix, int& error);
  // The same in the folder of that name (links in it followed).
  bool Create(const std::string& folder, const std::string& prefix, int& error);

  bool IsOpen() const { return static_cast<bool>(fd_); }
  int Fd() const { return fd_.Get(); }
  // Not published yet and without any name (O_TMPFILE).
  bool Unnamed() const { return name_.empty() && !published_; }
  bool Published() const { return published_; }
  // For messages: the named file's path, its final path once published, or its folder followed
  // by "(unnamed temporary file)". (An unnamed file is described only when asked: a run that makes
  // many small files spends no system call on it. Its final path names the folder it was made in.)
  const std::string& DisplayName() const;
  // The folder the file was made in (an absolute path; empty when it could not be told).
  const std::string& Folder() const;
  dev_t Device() const;
  ino_t Inode() const;

  // Gives the complete file the name `name` in the folder folderFd, which must lie on the file
  // system the file was made on; what that name held is replaced as rename(2) replaces it. The
  // descriptor stays open. False with errno in error; the file is then unpublished as before.
  bool Publish(int folderFd, const std::string& name, int& error);
  // The same for a path (its folder opened, links in it followed).
  bool Publish(const std::string& path, int& error);

  // Closes the file. An unpublished named file is removed (while its name is still this file).
  void Discard() noexcept;

  // For tests: false makes Create act as on a file system that refuses O_TMPFILE.
  static void AllowUnnamed(bool allow);

 private:
  bool CreateNamed(const std::string& prefix, int& error);
  bool LinkAs(int folderFd, const std::string& name);

  // Finds what an unnamed file was not told at its making: its folder, its description, its
  // device and inode.
  void Describe() const;
  void StatOnce() const;

  quorvel::os::UniqueFd fd_;
  quorvel::os::UniqueFd folderFd_;  // where a named file was made
  std::string prefix_;
  std::string name_;           // the named file's name in folderFd_; empty when unnamed
  std::string publishedName_;  // the final name of a file published unnamed
  mutable std::string folder_;
  mutable std::string display_;
  mutable bool described_ = false;
  mutable dev_t device_ = 0;
  mutable ino_t inode_ = 0;
  mutable bool statted_ = false;
  bool published_ = false;
};

// Removes the files that runs which have ended left behind (see above): for each record of a
// process that is gone, every file it lists that is still the very file recorded, then the
// record. Records of live processes stay, and so does an entry whose folder cannot be reached now
// (a drive that is not plugged in), for a later run.
void RemoveDeadRunFiles();

// Empty while the records are kept in the user's state folder. Otherwise a sentence for the run's
// log: they are kept in the user's runtime folder, which a restart empties, or nowhere.
std::string RunRecordNotice();

}  // namespace plm
