// Explode (ZIP method 6, imploded data): Shannon-Fano coded literals, lengths and distances over a
// 4 KiB or 8 KiB dictionary, in the four variants that general-purpose flag bits 1 (8 KiB dictionary)
// and 2 (literal tree) select. The trees come first as lists of code lengths; their codes are read
// with the bits inverted.
//
// One object decodes one entry. A match that reaches before the start of the data copies zeros. After
// a cancel the pending output is not written; after a truncated input it is.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/legacy/plmHuffman.h"
#include "codecs/legacy/plmLegacyCodec.h"
#include "codecs/legacy/plmLegacyInput.h"
#include "codecs/legacy/plmLegacyWindow.h"

namespace plm {

class TExplode {
 public:
  static constexpr size_t kWindowSize = 32768;
  // Compressed sizes above this use a distance lookup width of 8 instead of 7.
  static constexpr int64_t kWideDistanceAbove = 200000;

  explicit TExplode(const TLegacyContext& context);
  TLegacyResult Run();

  bool LiteralTree() const { return (context_.Flags & 4) != 0; }
  bool LargeDictionary() const { return (context_.Flags & 2) != 0; }
  unsigned DistanceWidth() const { return context_.PackedSize > kWideDistanceAbove ? 8 : 7; }

 private:
  // Reads a tree's list of code lengths for `count` codes and builds it; false on invalid data.
  bool ReadTree(THuffTable& table, size_t count, const THuffSymbols& symbols, unsigned width);
  TLegacyResult Decode(const THuffTable* literals, const THuffTable& lengths, const THuffTable& distances);

  const TLegacyContext& context_;
  TBitInput in_;
  TWindowOutput out_;
  bool exhausted_ = false;
};

}  // namespace plm
