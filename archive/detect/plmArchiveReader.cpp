#include "detect/plmArchiveReader.h"

#include <algorithm>
#include <cstring>

namespace plm {

namespace {
// A read that continues where the window ends (a directory walk) fills a large window; a read
// elsewhere (a local header) a small one.
constexpr size_t WindowSize = 65536;
constexpr size_t SmallWindow = 16384;
}  // namespace

TArchiveReader::TArchiveReader(TStream32& stream)
    : stream_(stream), size_(std::max<int64_t>(stream.Size(), 0)) {}

size_t TArchiveReader::ReadDirect(int64_t pos, void* out, size_t count) {
  if (pos < 0 || pos >= size_ || count == 0) return 0;
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - pos));
  if (streamPos_ != pos && stream_.Seek(pos, TSeekOrigin::soBeginning) != pos) {
    streamPos_ = -1;
    return 0;
  }
  int64_t n = 0;
  try {
    n = stream_.Read(out, static_cast<int64_t>(count));
  } catch (const std::exception&) {
    n = 0;
  }
  if (n <= 0) {
    streamPos_ = -1;
    return 0;
  }
  streamPos_ = pos + n;
  return static_cast<size_t>(n);
}

size_t TArchiveReader::ReadData(int64_t pos, void* out, size_t count) {
  if (pos < 0 || pos >= size_ || count == 0) return 0;
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - pos));
  for (int w = 0; w < 2; ++w) {
    const TWindow& window = windows_[w];
    if (pos >= window.Pos && pos < window.End()) {
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), window.End() - pos));
      std::memcpy(out, window.Bytes.data() + (pos - window.Pos), n);
      recent_ = w;
      return n;
    }
  }
  if (count < SmallWindow && ReadAt(pos, out, count)) return count;
  return ReadDirect(pos, out, count);
}

bool TArchiveReader::ReadAt(int64_t pos, void* out, size_t count) {
  if (pos < 0 || static_cast<uint64_t>(pos) > static_cast<uint64_t>(size_) ||
      count > static_cast<uint64_t>(size_ - pos)) {
    return false;
  }
  if (count == 0) return true;
  auto* o = static_cast<uint8_t*>(out);
  for (int w = 0; w < 2; ++w) {
    const TWindow& window = windows_[w];
    if (pos >= window.Pos && pos + static_cast<int64_t>(count) <= window.End()) {
      std::memcpy(o, window.Bytes.data() + (pos - window.Pos), count);
      recent_ = w;
      return true;
    }
  }
  if (count > WindowSize) {
    size_t done = 0;
    while (done < count) {
      const size_t n = ReadDirect(pos + static_cast<int64_t>(done), o + done, count - done);
      if (n == 0) return false;
      done += n;
    }
    return true;
  }
  // A read that runs on past the end of a window refills that window with a large block; any other
  // read refills the window used longer ago with a small one.
  auto runsOn = [pos](const TWindow& window) { return pos >= window.Pos && pos <= window.End(); };
  int w = 1 - recent_;
  if (runsOn(windows_[recent_])) w = recent_;
  const bool continues = runsOn(windows_[w]);
  TWindow& window = windows_[w];
  recent_ = w;
  const size_t want = std::max(count, continues ? WindowSize : SmallWindow);
  window.Bytes.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), size_ - pos)));
  window.Pos = pos;
  size_t done = 0;
  while (done < window.Bytes.size()) {
    const size_t asked = window.Bytes.size() - done;
    const size_t n = ReadDirect(pos + static_cast<int64_t>(done), window.Bytes.data() + done, asked);
    if (n == 0) break;
    done += n;
    // A short read ends where a part of a set ends: the window goes no further than the bytes
    // asked for need, so that reading ahead never asks for the next disk.
    if (n < asked && done >= count) break;
  }
  window.Bytes.resize(done);
  if (done < count) return false;
  std::memcpy(o, window.Bytes.data(), count);
  return true;
}

}  // namespace plm
