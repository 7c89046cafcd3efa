// Deflate64 (ZIP method 9): the block format of raw deflate with a 64 KiB window, length code 285
// standing for lengths 3 to 65,538 (16 extra bits) and distance codes 30 and 31 (distances from 32,769
// and 49,153, 14 extra bits each).
//
// One object decodes one entry. The output is written in whole windows and once at the end; after a
// cancel the pending bytes are still written, after invalid data or a truncated input they are not.
#pragma once

#include "codecs/legacy/plmHuffman.h"
#include "codecs/legacy/plmLegacyCodec.h"
#include "codecs/legacy/plmLegacyInput.h"
#include "codecs/legacy/plmLegacyWindow.h"

namespace plm {

class TInflate64 {
 public:
  static constexpr size_t kWindowSize = 65536;

  explicit TInflate64(const TLegacyContext& context);
  TLegacyResult Run();

 private:
  enum class TBlock { Done, Last, Failed, Exhausted, Stopped };

  TBlock DecodeNextBlock();
  TBlock CopyStoredBlock();
  TBlock DecodeFixedBlock();
  TBlock DecodeDynamicBlock();
  TBlock DecodeSymbols(const THuffTable& lengths, const THuffTable& distances);

  const TLegacyContext& context_;
  TBitInput in_;
  TWindowOutput out_;
  bool last_ = false;
};

}  // namespace plm
