// The root of the engine's stream family: 64-bit positions, a cancellable
// block copy that gives the user interface a turn per block, and the progress
// and cancel frame that an owning component plugs into every stream it makes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/plmConsts.h"
#include "base/plmEvents.h"

namespace plm {

class TStream32;

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A progress callback: the stream passed is the Sender.
using TStreamEvent = std::function<void(TStream32& sender)>;

// Errors of the stream layer. A short read or write is an engine error with
// its code (E_READ for a read, E_WRITE for a write, E_DISKFULL when the disk is full),
// so that a copy that came up short is always reported as what it is.
class EReadError : public E_RAISE {
 public:
  using E_RAISE::E_RAISE;
};
class EWriteError : public E_RAISE {
 public:
  using E_RAISE::E_RAISE;
};
// A memory block that cannot be had.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An offset outside the range a stream supports.
class ERangeError : public std::out_of_range {
 public:
  ERangeError() : std::out_of_range("Range check error") {}
};

class TStream32 : public TObject {
 public:
  // Block size of every buffered copy.
  static constexpr int64_t kCopyBlock = 131072;

  TStream32() = default;
  virtual ~TStream32() = default;
  TStream32(const TStream32&) = delete;
  TStream32& operator=(const TStream32&) = delete;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);
  // Reads up to count bytes; returns the bytes read (0 at the end or on failure).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns the bytes written (fewer on failure).
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position, or -1 when the stream cannot seek there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Copies count bytes from source's position into this stream, or the whole
  // source from its start when count is 0. Returns the bytes copied: fewer
  // only when the copy was cancelled. A short read or write raises.
  virtual int64_t CopyFrom(TStream32& source, int64_t count);

  // The system error (errno) of the last failed read or write; 0 when none.
  virtual int LastError() const { return 0; }
  // A hint that count bytes written at offset are final enough to go to the
  // disk now rather than all at once when the file is synced. Does nothing
  // unless the stream has a disk behind it.
  virtual void StartWriteBack(int64_t /*offset*/, int64_t /*count*/) {}

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  int64_t Size() { return GetSize(); }

  // Read or write exactly count bytes, or raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Calls sender's ActiveProgress when one is assigned.
  static void SignalProgress(TStream32& sender);

  // The frame an owner fills in right after creating the stream.
  TStreamEvent ProgressEvent;      // becomes ActiveProgress in every copy
  bool* ActiveCancel = nullptr;    // the flag the running copy tests
  TStreamEvent ActiveProgress;     // in force while a copy or codec runs
  bool* CancelFlag = nullptr;      // the owner's cancel flag; null when none
  int64_t* BytesLeft = nullptr;    // bytes still to process; reads count it down
  TStreamEvent ReadProgressEvent;  // called after every read that returned data
  std::function<void()> UiTurn;    // gives the user interface a turn; may be empty

 protected:
  void GiveUiTurn() const {
    if (UiTurn) UiTurn();
  }
  // Points ActiveCancel at CancelFlag, or at a cleared flag of the stream's own.
  void ArmCancel();
  bool Cancelled() const { return ActiveCancel != nullptr && *ActiveCancel; }

 private:
  bool ownCancel_ = false;
};

EReadError ShortReadError();
// Chooses E_DISKFULL "Disk full" when the system error says so, else E_WRITE.
EWriteError ShortWriteError(int systemError);
bool IsDiskFullError(int systemError);

// The engine code of a failure that ended an operation, and the system's
// reason when it gave one: an engine error keeps its code; a system error is
// E_DISKFULL "Disk full" or E_WRITE "Error writing to file"; anything else (memory,
// a handler's exception) is E_WRITE with its message.
int FailureCode(std::exception_ptr failure, std::string& reason);

}  // namespace plm
