/*
 * Opens the run's output either as a memory stream or as a temporary file behind a write buffer.
 * For a file, it records the file's device and inode so that callers can recognise the output
 * under any spelling of its path. Commit flushes the buffer before handing the replacement to
 * whichever stream was opened.
 */
#include "writer/plmRunOutput.h"

#include <sys/stat.h>

namespace plm {

bool TRunOutput::Open(const TTempStreamOwner& owner, TStreamType type, const std::string& archive,
                      const std::string& folder, int& error) {
  if (type == stMemory) {
    memory_ = std::make_unique<TTempMemStream>(owner, kModeCreate, archive);
    return true;
  }
  file_ = std::make_unique<TTempFileStream>(owner, kModeCreate, archive, folder);
  if (file_->Handle() < 0) {
    error = file_->CreateError();
    file_.reset();
    return false;
  }
  device_ = file_->Temp().Device();
  inode_ = file_->Temp().Inode();
  buffer_ = std::make_unique<TWriteBufferStream>(*file_);
  return true;
}

bool TRunOutput::SameFileSystemAs(const std::string& path) const {
  if (!file_) return false;
  struct stat st {};
  const auto slash = path.find_last_of('/');
  // Example: "a/b.zip" checks "a", "b.zip" checks ".", and "/b.zip" checks "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 && st.st_dev == device_;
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
