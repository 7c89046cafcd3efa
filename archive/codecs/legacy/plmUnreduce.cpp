/*
 * Decodes reduced data. Run reads the 256 follower sets, from set 255 down to 0. It then takes
 * each symbol either as an index into the previous symbol's set (after a 0 flag bit) or as a plain
 * byte, and passes it to Symbol. Symbol is a state machine that turns a DLE sequence into a
 * literal DLE or into a length and distance copy into the window.
 */
#include "codecs/legacy/plmUnreduce.h"

namespace plm {

TUnreduce::TUnreduce(const TLegacyContext& context, int factor)
    : context_(context),
      factor_(factor < 1   ? 1
              : factor > 4 ? 4
                           : factor),
      in_(context),
      out_(context, kWindowSize) {}

// Rounds log2(n) up, with a minimum of one bit: n = 5 takes 3 bits and n = 32 takes 5.
unsigned TUnreduce::FollowerBits(unsigned n) {
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 8) return 3;
  if (n <= 16) return 4;
  if (n <= 32) return 5;
  return 6;
}

int64_t TUnreduce::ReadBits(unsigned n) {
  if (context_.Cancelled()) return -1;
  return in_.TakeOrFail(n);
}

bool TUnreduce::ReadFollowerSets() {
  for (int set = 255; set >= 0; --set) {
    const int64_t count = ReadBits(6);
    if (count < 0) return false;
    if (count > 32) {
      invalid_ = true;
      return false;
    }
    TFollowers& f = sets_[static_cast<size_t>(set)];
    f.Count = static_cast<uint8_t>(count);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t c = ReadBits(8);
      if (c < 0) return false;
      f.Chars[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
    }
  }
  return true;
}

void TUnreduce::Symbol(uint8_t c) {
  // The low bits under mask give the length, and the top factor_ bits are kept for the distance.
  const uint32_t mask = 0xFFu >> factor_;
  switch (state_) {
    case 0:
      if (c == kDle) {
        state_ = 1;
      } else {
        out_.Put(c);
      }
      break;
    case 1:
      if (c == 0) {
        out_.Put(kDle);
        state_ = 0;
      } else {
        kept_ = c;
        length_ = c & mask;
        state_ = length_ == mask ? 2 : 3;
      }
      break;
    case 2:
      length_ += c;
      state_ = 3;
      break;
    default: {
      // With factor 2, kept_ 0xC5 and c 0x10, length_ is 0xC5 & 0x3F = 5 and the distance is (3 <<
      // 8) + 16 + 1 = 785, so 8 bytes are copied from 785 back.
      const uint32_t distance = (static_cast<uint32_t>(kept_ >> (8 - factor_)) << 8) + c + 1;
      out_.Copy(distance, length_ + 3);
      state_ = 0;
      break;
    }
  }
}

TLegacyResult TUnreduce::Run() {
  bool ended = !ReadFollowerSets();
  uint8_t last = 0;
  // Produced counts dropped bytes too, so overflowing output also ends the loop.
  while (!ended && !out_.Stopped() && out_.Produced() < context_.UnpackedSize) {
    const TFollowers& set = sets_[last];
    int64_t c;
    // An empty set reads no flag bit, and the symbol is read as a plain byte.
    if (set.Count != 0 && ReadBits(1) == 0) {
      const int64_t index = ReadBits(FollowerBits(set.Count));
      if (index >= set.Count) invalid_ = true;
      c = index < 0 || invalid_ ? -1 : set.Chars[static_cast<size_t>(index)];
    } else {
      c = ReadBits(8);
    }
    if (c < 0) break;
    Symbol(static_cast<uint8_t>(c));
    last = static_cast<uint8_t>(c);
  }
  out_.Flush();
  // The checks run in this order, so cancellation and a failed write take precedence over bad data
  // and short output.
  if (context_.Cancelled()) return TLegacyResult::Cancelled;
  if (out_.WriteFailed()) return TLegacyResult::WriteFailed;
  if (invalid_) return TLegacyResult::DataError;
  if (out_.Written() < context_.UnpackedSize) return TLegacyResult::InputExhausted;
  return TLegacyResult::Ok;
}

}  // namespace plm
