// Bounded reads for archive detection, and the guard that detaches a stream's
// progress and cancel hooks while detection reads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm::detect {

// Reads up to count bytes at pos; nothing outside [0, size). Returns the bytes read. A read that
// the system refused (the stream tells its error) raises EReadError with the system's reason.
inline size_t ReadAt(TStream32& s, int64_t size, int64_t pos, uint8_t* buf, size_t count) {
  if (pos < 0 || pos >= size || count == 0) return 0;
  const int64_t avail = size - pos;
  const int64_t n = static_cast<int64_t>(count) < avail ? static_cast<int64_t>(count) : avail;
  if (s.Seek(pos, TSeekOrigin::soBeginning) != pos) return 0;
  const int before = s.LastError();
  const int64_t got = s.Read(buf, n);
  if (got < n && s.LastError() != 0 && s.LastError() != before)
    throw EReadError(E_READ, std::strerror(s.LastError()));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// True when exactly count bytes could be read at pos.
inline bool ReadExact(TStream32& s, int64_t size, int64_t pos, uint8_t* buf, size_t count) {
  return ReadAt(s, size, pos, buf, count) == count;
}

inline std::vector<uint8_t> ReadBlock(TStream32& s, int64_t size, int64_t pos, size_t count) {
  std::vector<uint8_t> b(count);
  b.resize(ReadAt(s, size, pos, b.data(), count));
  return b;
}

// Detaches the progress, cancel and read-progress hooks of a stream for the
// guard's lifetime.
class THookGuard {
 public:
  explicit THookGuard(TStream32& s)
      : s_(s),
        progress_(s.ProgressEvent),
        active_(s.ActiveProgress),
        readProgress_(s.ReadProgressEvent),
        cancel_(s.CancelFlag),
        bytesLeft_(s.BytesLeft) {
    s.ProgressEvent = nullptr;
    s.ActiveProgress = nullptr;
    s.ReadProgressEvent = nullptr;
    s.CancelFlag = nullptr;
    s.BytesLeft = nullptr;
  }
  ~THookGuard() {
    s_.ProgressEvent = progress_;
    s_.ActiveProgress = active_;
    s_.ReadProgressEvent = readProgress_;
    s_.CancelFlag = cancel_;
    s_.BytesLeft = bytesLeft_;
  }
  THookGuard(const THookGuard&) = delete;
  THookGuard& operator=(const THookGuard&) = delete;

 private:
  TStream32& s_;
  TStreamEvent progress_, active_, readProgress_;
  bool* cancel_;
  int64_t* bytesLeft_;
};

}  // namespace plm::detect
