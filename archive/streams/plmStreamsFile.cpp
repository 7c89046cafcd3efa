/*
 * Implements file streams over POSIX descriptors. THandleStream32 repeats read and write calls
 * until the count is met, retrying on EINTR. It records the errno of any failure in lastError_,
 * which LastError returns for the base layer's disk-full check. OpenFileHandle maps the engine's
 * open modes onto open flags. TFileStream32 opens through it and closes its descriptor when
 * destroyed, while THandleStream32 only forgets its descriptor.
 */
#include "streams/plmStreamsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace plm {

THandleStream32::~THandleStream32() {
  // Only marks the descriptor as gone; it is not closed here.
  handle_ = -1;
}

int64_t THandleStream32::GetSize() {
  struct stat st {};
  // When fstat fails or the file is not a regular file (a pipe or device), the size falls back to
  // the base class's seek to the end.
  if (handle_ < 0 || fstat(handle_, &st) != 0) return TStream32::GetSize();
  if (S_ISREG(st.st_mode)) return st.st_size;
  return TStream32::GetSize();
}

void THandleStream32::SetSize(int64_t newSize) {
  if (ftruncate(handle_, static_cast<off_t>(newSize)) != 0 ||
      lseek(handle_, static_cast<off_t>(newSize), SEEK_SET) < 0) {
    lastError_ = errno;
    throw std::system_error(lastError_, std::generic_category(), "SetSize");
  }
}

int64_t THandleStream32::ReadRaw(void* buffer, int64_t count) {
  if (handle_ < 0 || count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(handle_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      break;
    }
    // A read of 0 bytes is the end of the file, so the bytes gathered so far are returned.
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t THandleStream32::Read(void* buffer, int64_t count) {
  const int64_t n = ReadRaw(buffer, count);
  // Progress is reported once per call, for all the bytes read, and only when something was read.
  if (n > 0 && ReadProgressEvent) {
    if (BytesLeft != nullptr) *BytesLeft -= n;
    ReadProgressEvent(*this);
  }
  return n;
}

int64_t THandleStream32::Write(const void* buffer, int64_t count) {
  if (handle_ < 0 || count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(handle_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = errno;
      break;
    }
    if (n == 0) {
      // A write that takes no bytes is recorded as ENOSPC, so ShortWriteError yields E_DISKFULL.
      lastError_ = ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

int64_t THandleStream32::Seek(int64_t offset, TSeekOrigin origin) {
  if (handle_ < 0) return -1;
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t r = lseek(handle_, static_cast<off_t>(offset), whence);
  if (r < 0) {
    lastError_ = errno;
    return -1;
  }
  return r;
}

bool THandleStream32::Sync() {
  if (handle_ < 0) return false;
  if (fsync(handle_) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void THandleStream32::StartWriteBack(int64_t offset, int64_t count) {
  if (handle_ >= 0 && offset >= 0 && count > 0)
    sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
}

int OpenFileHandle(const std::string& name, uint16_t mode, int& error) {
  if (name.empty()) {
    // An empty name fails as a missing file, without a system call.
    error = ENOENT;
    return -1;
  }
  int flags = O_CLOEXEC;
  if (mode == kModeCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
  } else {
    // The sharing bits are masked away; only the two low bits pick the access, and 3 falls to
    // read-only.
    switch (mode & 3) {
      case 1:
        flags |= O_WRONLY | O_NOFOLLOW;
        break;
      case 2:
        flags |= O_RDWR | O_NOFOLLOW;
        break;
      default:
        // O_NONBLOCK keeps the open itself from waiting on a FIFO that has no writer. It is
        // cleared once the file is open, so reads block normally.
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    }
  }
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if ((flags & O_NONBLOCK) != 0) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

TFileStream32::TFileStream32(const std::string& fileName, uint16_t mode)
    : THandleStream32(-1), fileName_(fileName) {
  // A failed open leaves handle_ at -1 and the errno in lastError_; the constructor does not
  // raise.
  handle_ = OpenFileHandle(fileName, mode, lastError_);
}

TFileStream32::TFileStream32(const std::string& fileName, int handle, TAdopt)
    : THandleStream32(handle), fileName_(fileName) {}

bool TFileStream32::Close() {
  if (handle_ < 0) return false;
  const int r = ::close(handle_);
  // The handle is cleared even when close fails, so a second Close, or the destructor, does
  // nothing.
  handle_ = -1;
  if (r != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

TFileStream32::~TFileStream32() {
  Close();
}

}  // namespace plm
