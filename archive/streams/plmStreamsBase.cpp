/*
 * Implements the shared stream behaviour: mapping short reads and writes to engine errors, finding
 * the size by seeking, reading and writing an exact count, and the cancellable block copy.
 * CopyFrom arms the cancel flag and installs ProgressEvent as ActiveProgress before its loop. Each
 * block then gives the user interface a turn and tests cancel again before reading from the source
 * and writing here. FailureCode turns any captured exception into an engine code plus a reason.
 */
#include "streams/plmStreamsBase.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace plm {

bool IsDiskFullError(int systemError) {
  return systemError == ENOSPC || systemError == EDQUOT;
}

EReadError ShortReadError() {
  return EReadError(E_READ);
}

EWriteError ShortWriteError(int systemError) {
  return EWriteError(IsDiskFullError(systemError) ? E_DISKFULL : E_WRITE);
}

int FailureCode(std::exception_ptr failure, std::string& reason) {
  reason.clear();
  try {
    std::rethrow_exception(failure);
  } catch (const E_RAISE& e) {
    // A message of the raiser's own (a system's reason) goes with the code.
    if (LoadStr(e.Code()) != e.what()) reason = e.what();
    return e.Code();
  } catch (const std::system_error& e) {
    reason = e.what();
    return IsDiskFullError(e.code().value()) ? E_DISKFULL : E_WRITE;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown failure";
  }
  return E_WRITE;
}

int64_t TStream32::GetSize() {
  // The size is the end offset. The current position is saved first and restored afterwards, so
  // the call leaves the stream where it was.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream32::SetSize(int64_t) {}

void TStream32::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw ShortReadError();
}

void TStream32::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw ShortWriteError(LastError());
}

void TStream32::SignalProgress(TStream32& sender) {
  if (sender.ActiveProgress) sender.ActiveProgress(sender);
}

void TStream32::ArmCancel() {
  ownCancel_ = false;
  ActiveCancel = CancelFlag != nullptr ? CancelFlag : &ownCancel_;
}

int64_t TStream32::CopyFrom(TStream32& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    // A count of 0 means the whole source: it is rewound and its full size is taken. An empty
    // source then returns 0 at the next check.
    count = source.Size();
  }
  if (count <= 0) return 0;
  const int64_t block = std::min(count, kCopyBlock);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(block));
  ArmCancel();
  ActiveProgress = ProgressEvent;
  int64_t copied = 0;
  while (count != 0 && !Cancelled()) {
    const int64_t n = std::min(block, count);
    GiveUiTurn();
    // Tested again after the turn, so a cancel set during it stops the copy before another block
    // is read.
    if (Cancelled()) break;
    source.ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    count -= n;
    copied += n;
  }
  return copied;
}

}  // namespace plm
