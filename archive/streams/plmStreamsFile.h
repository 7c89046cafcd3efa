// Streams over files: a stream over an open descriptor, and one that opens a
// file by name with the engine's open modes and closes it when freed.
#pragma once

#include <cstdint>
#include <string>

#include "streams/plmStreamsBase.h"

namespace plm {

// Open modes. kModeCreate creates a new file (or empties an existing one) for
// reading and writing; any other value opens an existing file, its low two
// bits selecting the access (0 read, 1 write, 2 read and write). The sharing
// bits (4..7) of the other values are accepted and have no effect here.
inline constexpr uint16_t kModeCreate = 0xFFFF;
inline constexpr uint16_t kModeRead = 0x00;
inline constexpr uint16_t kModeWrite = 0x01;
inline constexpr uint16_t kModeReadWrite = 0x02;
inline constexpr uint16_t kModeReadShareRead = 0x20;  // archives and volumes
inline constexpr uint16_t kModeReadShareAll = 0x40;   // files to compress

// Opens a file by the rules of TFileStream32; returns the descriptor, or -1
// with the system error in error.
int OpenFileHandle(const std::string& fileName, uint16_t mode, int& error);

// A stream over a descriptor that it does not own (the destructor leaves it open).
class THandleStream32 : public TStream32 {
 public:
  explicit THandleStream32(int handle) : handle_(handle) {}
  ~THandleStream32() override;

  int Handle() const { return handle_; }
  bool IsOpen() const { return handle_ >= 0; }

  int64_t GetSize() override;
  // Sets the end of the file there; a failure raises std::system_error.
  void SetSize(int64_t newSize) override;
  // Reads until count bytes came or the file ends; a failure ends the read.
  // When bytes came and ReadProgressEvent is assigned, BytesLeft (when set)
  // falls by them and ReadProgressEvent is called with this stream.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int LastError() const override { return lastError_; }
  // Flushes the file's data to the disk; false on failure.
  bool Sync();
  // Starts writing the range out without waiting for it (a hint: failures
  // show at Sync).
  void StartWriteBack(int64_t offset, int64_t count) override;

 protected:
  int64_t ReadRaw(void* buffer, int64_t count);
  int handle_;
  int lastError_ = 0;
};

// Opens or creates a file by name. Never raises: a failed open leaves the
// handle at -1 and the system error in LastError(). Files opened for writing
// (and files created) are opened without following a symbolic link at the
// name, so a link planted there makes the open fail instead of writing
// through it. Read-only opens never block on a FIFO.
class TFileStream32 : public THandleStream32 {
 public:
  TFileStream32(const std::string& fileName, uint16_t mode);
  ~TFileStream32() override;

  // Takes over an already open descriptor (for files made with mkstemp).
  struct TAdopt {};
  TFileStream32(const std::string& fileName, int handle, TAdopt);

  const std::string& FileName() const { return fileName_; }
  // Closes the file now; true when it was open and closed cleanly.
  bool Close();

 private:
  std::string fileName_;
};

}  // namespace plm
