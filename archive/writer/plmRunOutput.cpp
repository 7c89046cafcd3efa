#include "writer/plmRunOutput.h"

#include <sys/stat.h>

namespace plm {

bool TRunOutput::Open(const TTempStreamOwner& owner, TStreamType type, const std::string& archive,
                      const std::string& tempDir) {
  if (type == stMemory) {
    memory_ = std::make_unique<TTempMemStream>(owner, kModeCreate, archive);
    return true;
  }
  file_ = std::make_unique<TTempFileStream>(owner, kModeCreate, archive, tempDir);
  struct stat st {};
  if (file_->Handle() < 0 || ::fstat(file_->Handle(), &st) != 0) {
    file_.reset();
    return false;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  buffer_ = std::make_unique<TWriteBufferStream>(*file_);
  return true;
}

bool TRunOutput::Commit() {
  if (buffer_) buffer_->Flush();
  try {
    return file_ ? file_->Commit() : memory_->Commit();
  } catch (...) {
    // Reported by the temporary stream, which also removed its file.
    return false;
  }
}

}  // namespace plm
