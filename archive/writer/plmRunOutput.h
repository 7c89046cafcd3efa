// The temporary output of one update run: a temporary file (one that cannot
// outlive the run, plmRunTempFile.h) written through a write buffer, or a
// memory block, bound to the archive it is to replace. It
// discards itself unless Commit() put it in place, so every way out of a run
// that did not finish (an error, a cancel, an exception) leaves the archive
// as it was and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/plmConsts.h"
#include "streams/plmStreamsBuffered.h"
#include "streams/plmStreamsTemp.h"

namespace plm {

class TRunOutput {
 public:
  // Creates the output for `archive`: in memory for stMemory, else a new
  // temporary file in folder. False (errno in error) when no temporary file
  // can be made.
  bool Open(const TTempStreamOwner& owner, TStreamType type, const std::string& archive,
            const std::string& folder, int& error);

  // What the run writes to.
  TStream32& Stream() {
    return buffer_ ? static_cast<TStream32&>(*buffer_) : static_cast<TStream32&>(*memory_);
  }
  // The temporary file lies on the file system of path (it is renamed into place there).
  bool SameFileSystemAs(const std::string& path) const;
  // True when path names the temporary file itself, however it is spelled.
  bool IsOutputFile(dev_t device, ino_t inode) const { return file_ && device == device_ && inode == inode_; }

  // Flushes the output and puts it in place of the archive. A failure to
  // flush raises; a failure of the replacement itself has been reported by
  // the temporary stream (with the system's reason) and gives false, as does
  // a replacement that the move-begin handler cancelled.
  bool Commit();

 private:
  std::unique_ptr<TTempFileStream> file_;
  std::unique_ptr<TWriteBufferStream> buffer_;  // destroyed before file_
  std::unique_ptr<TTempMemStream> memory_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace plm
