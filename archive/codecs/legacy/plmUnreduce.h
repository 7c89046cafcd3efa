// Unreduce (ZIP methods 2 to 5, reduced data with compression factors 1 to 4): 256 follower sets,
// then symbols that are either a follower of the previous symbol or a plain byte, expanded by the
// DLE (144) run-length and distance rules over a 4 KiB window.
//
// One object decodes one entry. Decoding stops when the entry's size has been produced (so the symbols
// held in the last input byte are decoded too) or when the input ends. A distance reaching before
// the start of the output copies zeros. A follower set of more than 32 followers or a follower index
// past its set is invalid data.
#pragma once

#include <array>
#include <cstdint>

#include "codecs/legacy/plmLegacyCodec.h"
#include "codecs/legacy/plmLegacyInput.h"
#include "codecs/legacy/plmLegacyWindow.h"

namespace plm {

class TUnreduce {
 public:
  static constexpr size_t kWindowSize = 32768;  // holds the 4 KiB dictionary
  static constexpr uint8_t kDle = 144;

  // factor: 1 to 4 (the method number less one).
  TUnreduce(const TLegacyContext& context, int factor);
  TLegacyResult Run();

  // Bits of a follower index in a set of n followers.
  static unsigned FollowerBits(unsigned n);

 private:
  struct TFollowers {
    uint8_t Count = 0;
    std::array<uint8_t, 32> Chars{};
  };

  // The next n bits, or -1 at the end of the data or once the run is cancelled.
  int64_t ReadBits(unsigned n);
  bool ReadFollowerSets();
  void Symbol(uint8_t c);

  const TLegacyContext& context_;
  int factor_;
  TBitInput in_;
  TWindowOutput out_;
  std::array<TFollowers, 256> sets_{};
  bool invalid_ = false;
  int state_ = 0;
  uint8_t kept_ = 0;
  uint32_t length_ = 0;
};

}  // namespace plm
