// Unshrink (ZIP method 1, shrunk data): dynamic LZW with codes of 9 to 13 bits, control code 256
// followed by 1 (one bit wider) or 2 (partial clear: every code without children is freed, and new
// codes come from the lowest freed one upward).
//
// One object decodes one entry; its tables live in the object. Strings are expanded on an explicit
// stack; a string longer than the stack, a code above 8191, a bad control code or a code chain that
// reaches a free code end the decode.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/legacy/plmLegacyCodec.h"
#include "codecs/legacy/plmLegacyInput.h"
#include "codecs/legacy/plmLegacyWindow.h"

namespace plm {

class TUnshrink {
 public:
  static constexpr int kCodes = 8192;
  static constexpr int kFirstFree = 257;
  static constexpr int kControl = 256;
  static constexpr size_t kOutputBuffer = 32768;

  explicit TUnshrink(const TLegacyContext& context);
  TLegacyResult Run();

  // The code the next AddCode hands out, or -1 when none is free (for tests of the free list).
  int NextFreeCode() const { return nextFree_ < kFreeSlots ? freeList_[nextFree_] : -1; }

 private:
  static constexpr int kFreeSlots = kCodes - kFirstFree;

  struct TCode {
    int32_t Parent = -1;  // -1: free (codes 257 and up) or a root (codes below 256)
    uint8_t Char = 0;
    uint16_t Children = 0;
  };

  int64_t ReadCode();
  // Expands `code` into the stack and the output; false on a bad chain or a stack overflow.
  TLegacyResult Expand(int code);
  void AddCode(int parent, uint8_t c);
  void PartialClear();
  TLegacyResult Finish(TLegacyResult result);

  const TLegacyContext& context_;
  TBitInput in_;
  TWindowOutput out_;
  std::unique_ptr<TCode[]> codes_;
  std::unique_ptr<uint16_t[]> freeList_;
  std::unique_ptr<uint16_t[]> stack_;
  int nextFree_ = 0;
  unsigned width_ = 9;
  int previous_ = 0;
  uint8_t lastFirst_ = 0;
};

}  // namespace plm
