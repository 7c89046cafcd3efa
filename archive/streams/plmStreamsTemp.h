// The writer's temporary output archive, in a file or in memory, and the safe
// replacement of an archive by it.
//
// A temporary archive file is a TRunTempFile (fs/plmRunTempFile.h, mode 0600)
// made in the folder the writer gives, which is the archive's own folder
// except for an archive spread over removable disks: it has no name (or, on a
// file system without unnamed files, a recorded one) until it is complete, so
// a run that dies leaves nothing. It replaces the archive only through an
// explicit Commit(): given the archive's name by a link and rename(2) when both
// lie on one file system, otherwise copied into a new temporary file beside the
// archive, fsync, then renamed. Any failure or cancel leaves the old archive
// byte for byte as it was, and the temporary files vanish. Discard(), and the
// destructor of a stream that was not committed, drop the temporary file and
// never touch the archive; a destructor never throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/plmEvents.h"
#include "fs/plmRunTempFile.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsMemory.h"

namespace plm {

class TTempFileStream;

// What an owning component lends to its temporary output streams. Every
// member may be left empty.
struct TTempStreamOwner {
  bool* CancelFlag = nullptr;           // the component's cancel flag
  int64_t* ArchiveBytesLeft = nullptr;  // counted down by reads of the temporary
  // Size of the archive before the run (0 for a new one); an old archive of
  // more than 65,536 bytes makes a file commit raise the move-end event.
  std::function<int64_t()> ArchiveSize;
  std::function<std::string()> TempDir;  // the component's temporary folder
  // Puts the temporary file in place of the target. Empty: ReplaceArchiveFile.
  std::function<void(TTempFileStream& tempStream, const std::string& target, const std::string& tempName,
                     bool sameDrive)>
      MoveTempFile;
  TTmpFileMoveBegin MoveBegin;   // before the replacement; may cancel
  TNotifyEvent MoveEnd;          // after it
  TStreamEvent TmpFileProgress;  // progress of reads of the temporary file
  // The component's error report (file name, extended message, volume, code).
  std::function<void(const std::string&, const std::string&, const std::string&, int)> DoError;
  std::function<void()> UiTurn;
};

// Progress hooks of the copy that puts a temporary file onto another file
// system. The copy does not test a cancel flag: once the replacement has
// started it runs to its end.
struct TReplaceHooks {
  TStreamEvent Progress;         // called per block with the source stream
  int64_t* BytesLeft = nullptr;  // counted down by the bytes read
  std::function<void()> UiTurn;
  // Told (with the system's reason) when the new archive cannot take the old
  // one's owner and group, as when this user may write another user's
  // archive's folder; the archive is replaced all the same.
  std::function<void(const std::string& reason)> OwnerNotKept;
};

// The extended message of that report (code E_ACCESSPERMISSIONS "Access permissions").
inline constexpr const char* kOwnerNotKept = "Owner and group of the archive not kept: ";

// Replaces target by the complete temporary file temp. sameDrive: temp is
// given target's name (a copy when that meets another file system); otherwise
// the copy path. The new file keeps the owner, group and permission bits of
// the archive it replaces (owner and group where the process may give them).
// Raises (E_RAISE with E_OPEN, EReadError, EWriteError, std::system_error) and
// leaves target as it was on any failure; temp is then still unpublished, for
// the caller to discard.
void ReplaceArchiveFile(TTempFileStream& temp, const std::string& target, bool sameDrive,
                        const TReplaceHooks& hooks = {});

// Writes the whole of source to target through a temporary file beside it,
// fsync and rename(2). Same failure rules as ReplaceArchiveFile.
void WriteArchiveFile(TStream32& source, const std::string& target, const TReplaceHooks& hooks = {});

// True when both paths (or, for a path that does not exist yet, its folder)
// lie on the same file system.
bool SameFileSystem(const std::string& a, const std::string& b);

// The writer's output archive in a temporary file (mode kModeCreate) made in
// folder, or an archive opened for reading (any other mode; folder unused).
class TTempFileStream : public TFileStream32 {
 public:
  TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                  const std::string& folder);
  ~TTempFileStream() override;

  // Flushes the temporary file and puts it in place of ArchiveName() (see
  // above), raising the move-begin event (whose Cancel is the component's
  // cancel flag itself) and, for an old archive above 65,536 bytes, move-end.
  // Returns true when the archive was replaced; false when there was nothing
  // to do or the run was cancelled (the temporary file is then discarded).
  // A failure discards the temporary file, reports itself through the
  // owner's DoError (E_DISKFULL for a full disk, otherwise its code with the
  // system's reason as the extended message) and raises.
  bool Commit();
  // Closes and removes the temporary file; the archive stays as it was.
  void Discard() noexcept;

  bool IsTemp() const { return isTemp_; }
  const std::string& ArchiveName() const { return archiveName_; }
  // The temporary file's name for messages (an unnamed file: its folder and
  // "(unnamed temporary file)"); the archive's name in reading mode.
  const std::string& TempName() const { return FileName(); }
  uint16_t Mode() const { return mode_; }
  // The system's reason when the temporary file could not be made (errno).
  int CreateError() const { return createError_; }
  // The temporary file: its folder, device and inode.
  const TRunTempFile& Temp() const { return temp_; }
  // Gives the flushed temporary file the name target (same file system);
  // false with errno in error.
  bool Publish(const std::string& target, int& error) { return temp_.Publish(target, error); }

 private:
  bool CancelSet() const { return owner_.CancelFlag != nullptr && *owner_.CancelFlag; }
  struct TOpened {
    std::string Name;
    int Handle = -1;
    TRunTempFile Temp;
    int Error = 0;
  };
  static TOpened OpenFor(uint16_t mode, const std::string& archiveName, const std::string& folder);
  TTempFileStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName,
                  TOpened&& opened);
  TTempStreamOwner owner_;
  std::string archiveName_;
  uint16_t mode_;
  bool isTemp_;
  bool done_ = false;
  int createError_ = 0;
  TRunTempFile temp_;  // the file itself; the stream writes through a copy of its descriptor
};

// The writer's output archive kept in memory (mode kModeCreate), written to
// the archive file on Commit().
class TTempMemStream : public TMemoryStream32 {
 public:
  static constexpr const char* kTempName = "NoName";

  TTempMemStream(const TTempStreamOwner& owner, uint16_t mode, const std::string& archiveName);
  ~TTempMemStream() override = default;

  // Raises move-begin with a copy of the cancel flag (the answer does not
  // reach the component), writes the archive safely unless that copy was set,
  // then always raises move-end. Returns true when the archive was written.
  // Failures are reported and raised as for TTempFileStream.
  bool Commit();
  void Discard() noexcept {
    Clear();
    done_ = true;
  }

  bool IsTemp() const { return isTemp_; }
  const std::string& ArchiveName() const { return archiveName_; }
  const std::string& TempName() const { return tempName_; }
  uint16_t Mode() const { return mode_; }

 private:
  TTempStreamOwner owner_;
  std::string archiveName_;
  std::string tempName_;
  uint16_t mode_;
  bool isTemp_;
  bool done_ = false;
};

}  // namespace plm
