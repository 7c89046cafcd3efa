/*
 * Decodes one imploded entry in two stages. Run picks the variant from the flags, derives the
 * length and distance base tables, and reads two or three code-length trees from the front of the
 * stream. Decode then follows flag bits through literals and matches into the window until
 * UnpackedSize bytes are due. Both stages record a truncated input in exhausted_. That flag turns
 * a failed tree read into InputExhausted rather than DataError, and it also decides Decode's final
 * result.
 */
#include "codecs/legacy/plmExplode.h"

#include <array>
#include <vector>

namespace plm {

namespace {

// Lookup widths of the first-level tables; codes longer than these go through second-level tables.
constexpr unsigned kLiteralWidth = 9, kLengthWidth = 7;

struct TExplodeBases {
  std::array<uint16_t, 64> Length{};
  std::array<uint8_t, 64> LengthExtra{};
  std::array<uint16_t, 64> Distance{};
  std::array<uint8_t, 64> DistanceExtra{};
};

// Lengths: minimum match + code, the last code with 8 extra bits. Distances: 1 + code shifted past the
// low distance bits, which are read raw before the code.
TExplodeBases MakeBases(unsigned minMatch, unsigned lowBits) {
  // With minMatch 3 and lowBits 7, code 5 has length base 8 and distance base 1 + (5 << 7) = 641,
  // and the raw low bits then add 0 to 127. Only code 63 gets extra length bits, so its lengths
  // run from 66 to 321.
  TExplodeBases b;
  for (unsigned i = 0; i < 64; ++i) {
    b.Length[i] = static_cast<uint16_t>(minMatch + i);
    b.Distance[i] = static_cast<uint16_t>(1 + (i << lowBits));
  }
  b.LengthExtra[63] = 8;
  return b;
}

}  // namespace

TExplode::TExplode(const TLegacyContext& context)
    : context_(context), in_(context), out_(context, kWindowSize) {}

// The first byte is the count of following bytes minus one. Each following byte packs a repeat
// count minus one in its high nibble and a code length minus one in its low nibble, so 0x23 stands
// for three codes of length 4. The repeats must add up to exactly count, and running out of bytes
// sets exhausted_.
bool TExplode::ReadTree(THuffTable& table, size_t count, const THuffSymbols& symbols, unsigned width) {
  const int first = in_.NextByte();
  if (first < 0) {
    exhausted_ = true;
    return false;
  }
  std::vector<uint8_t> lengths;
  lengths.reserve(count);
  for (int i = 0; i <= first; ++i) {
    const int b = in_.NextByte();
    if (b < 0) {
      exhausted_ = true;
      return false;
    }
    const size_t repeat = static_cast<size_t>(b >> 4) + 1;
    // Compares against the room still left, so a repeat running past count is rejected before
    // anything is inserted.
    if (repeat > count - lengths.size()) return false;
    lengths.insert(lengths.end(), repeat, static_cast<uint8_t>((b & 15) + 1));
  }
  if (lengths.size() != count) return false;
  // Incomplete trees are rejected as well, not only over-subscribed ones.
  return table.Build(lengths, symbols, width) == THuffBuild::Complete;
}

TLegacyResult TExplode::Run() {
  // The literal-tree flag also raises the shortest match from 2 to 3 bytes.
  const unsigned minMatch = LiteralTree() ? 3 : 2;
  const unsigned lowBits = LargeDictionary() ? 7 : 6;
  const TExplodeBases bases = MakeBases(minMatch, lowBits);
  const THuffSymbols literalSymbols{256, {}, {}};
  const THuffSymbols lengthSymbols{0, bases.Length, bases.LengthExtra};
  const THuffSymbols distanceSymbols{0, bases.Distance, bases.DistanceExtra};

  THuffTable literals, lengths, distances;
  // Trees are stored in this order: literals (only when the flag is set), then lengths, then
  // distances.
  if ((LiteralTree() && !ReadTree(literals, 256, literalSymbols, kLiteralWidth)) ||
      !ReadTree(lengths, 64, lengthSymbols, kLengthWidth) ||
      !ReadTree(distances, 64, distanceSymbols, DistanceWidth())) {
    return exhausted_ ? TLegacyResult::InputExhausted : TLegacyResult::DataError;
  }
  return Decode(LiteralTree() ? &literals : nullptr, lengths, distances);
}

TLegacyResult TExplode::Decode(const THuffTable* literals, const THuffTable& lengths,
                               const THuffTable& distances) {
  const unsigned lowBits = LargeDictionary() ? 7 : 6;
  // left can go below zero when the last match is longer than the bytes still owed, and the loop
  // then ends.
  int64_t left = context_.UnpackedSize;
  while (left > 0 && !out_.Stopped()) {
    in_.Need(1);
    // A 1 bit leads a literal, a 0 bit a match.
    if (in_.Take(1) != 0) {
      uint32_t literal;
      if (literals != nullptr) {
        const THuffEntry& e = literals->Decode(in_, true);
        if (e.Kind != THuffKind::Literal) return TLegacyResult::DataError;
        literal = e.Value;
      } else {
        // Without a literal tree, each literal is stored as 8 raw bits.
        literal = in_.Take(8);
      }
      if (in_.Overrun()) {
        exhausted_ = true;
        break;
      }
      out_.Put(static_cast<uint8_t>(literal));
      --left;
      continue;
    }
    // A match reads the raw low distance bits first, then the distance code, then the length code
    // and its extra bits.
    const uint32_t low = in_.Take(lowBits);
    const THuffEntry& d = distances.Decode(in_, true);
    const THuffEntry& l = lengths.Decode(in_, true);
    if (d.Kind != THuffKind::Base || l.Kind != THuffKind::Base) return TLegacyResult::DataError;
    const uint32_t length = l.Value + in_.Take(l.Extra);
    if (in_.Overrun()) {
      exhausted_ = true;
      break;
    }
    left -= length;
    if (!out_.Copy(d.Value + low, length)) break;
  }
  // Checked before Flush, so that after a cancel the bytes still held in the window are not handed
  // on.
  if (context_.Cancelled()) return TLegacyResult::Cancelled;
  out_.Flush();
  if (out_.WriteFailed()) return TLegacyResult::WriteFailed;
  // Output that stops short of UnpackedSize counts as a truncated input.
  if (exhausted_ || out_.Written() < context_.UnpackedSize) return TLegacyResult::InputExhausted;
  return TLegacyResult::Ok;
}

}  // namespace plm
