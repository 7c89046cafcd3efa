// Reads parts of an archive by position, through two windows of up to 64 KiB, so that walking a
// directory of many small records costs few system calls, also while each record sends a read to
// another place (its local header, or its data): the window used longer ago is the one refilled. Nothing is
// read beyond the archive's end, and a window is not filled past a short read once it holds the bytes asked
// for.
#pragma once

#include <cstdint>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

class TArchiveReader {
 public:
  explicit TArchiveReader(TStream32& stream);

  int64_t Size() const { return size_; }
  // Exactly count bytes at pos into out; false (out unchanged) when they are not all there.
  bool ReadAt(int64_t pos, void* out, size_t count);
  // Up to count bytes at pos, read straight from the stream (for entry data); the bytes read.
  size_t ReadDirect(int64_t pos, void* out, size_t count);
  // Up to count bytes of an entry's data at pos: from a window when they lie in one (the data of
  // small entries lies beside their local headers), through a window for a small read, else
  // straight from the stream; the bytes read.
  size_t ReadData(int64_t pos, void* out, size_t count);
  TStream32& Stream() { return stream_; }

 private:
  TStream32& stream_;
  int64_t size_;
  struct TWindow {
    int64_t Pos = 0;
    std::vector<uint8_t> Bytes;
    int64_t End() const { return Pos + static_cast<int64_t>(Bytes.size()); }
  };
  TWindow windows_[2];
  int recent_ = 0;          // the window used last
  int64_t streamPos_ = -1;  // where the stream stands, -1 when unknown
};

}  // namespace plm
