// The parts of a spanned or split archive read as one stream.
//
// A set's records name places as a disk (part) and an offset on it. Here a place is the position
// part * PartStride + offset, and a position beyond the end of its part goes on at the start of the
// next part: a run of bytes that starts on one part (entry data, a central directory) reads on
// across the parts that follow without a seam. One part is open at a time; a part is asked for
// (TVolumeSource) only when a read needs bytes of it, and a read never returns bytes of two parts,
// so that nothing asks for the next disk before the bytes of the current one are used up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "streams/plmStreamsBase.h"

namespace plm {

// Where the parts of a set come from.
class TVolumeSource {
 public:
  virtual ~TVolumeSource() = default;
  // Part index (0 the first; the last one holds the end record) opened for reading; null when it
  // cannot be had, after the source reported why and cancelled the run.
  virtual std::unique_ptr<TStream32> OpenPart(uint32_t index) = 0;
};

class TVolumeStream : public TStream32 {
 public:
  // Room of one part in the positions (1 TiB); a set has at most MaxParts parts.
  static constexpr int64_t PartStride = int64_t{1} << 40;
  static constexpr uint32_t MaxParts = 65535;

  // parts: 1..MaxParts.
  TVolumeStream(TVolumeSource& source, uint32_t parts);

  // The position of offset on part (offset below PartStride, part below the count).
  static int64_t PositionOf(uint32_t part, uint64_t offset) {
    return static_cast<int64_t>(part) * PartStride + static_cast<int64_t>(offset);
  }
  uint32_t Parts() const { return parts_; }

  // Makes part the open one, asking the source for it unless it is open already; false when it
  // cannot be had (every later read then gives nothing).
  bool Open(uint32_t part);
  // Closes the open part (a disk can be taken out); a later read opens what it needs again.
  void Release() { open_.reset(); }
  // Takes a part that the caller already opened as the open one.
  void Adopt(uint32_t part, std::unique_ptr<TStream32> stream);

  // The part and offset pos comes to over the part sizes known so far, asking for nothing; empty
  // when that depends on a part not seen yet.
  std::optional<std::pair<uint32_t, uint64_t>> Normalize(int64_t pos) const;

  // Up to the last part's end.
  int64_t GetSize() override;
  // Up to count bytes of one part at the position; 0 at the set's end or when a part cannot be had.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

 private:
  // The part and offset of pos, opening the parts it passes to learn their sizes.
  bool Resolve(int64_t pos, uint32_t& part, uint64_t& offset);

  TVolumeSource& source_;
  uint32_t parts_;
  std::vector<int64_t> sizes_;  // -1 until the part was open
  std::unique_ptr<TStream32> open_;
  uint32_t openIndex_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace plm
