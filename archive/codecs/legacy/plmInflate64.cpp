/*
 * Decodes one Deflate64 entry block by block. Run calls DecodeNextBlock until the block marked
 * last, and DecodeNextBlock dispatches on the two type bits to a stored copy, the fixed tables, or
 * dynamic tables read from the block header. Both coded kinds end in DecodeSymbols, which writes
 * literals and matches into the window. Run maps each block result to a TLegacyResult, and after
 * the last block the written size must equal UnpackedSize exactly.
 */
#include "codecs/legacy/plmInflate64.h"

#include <array>

namespace plm {

namespace {

// Length bases for symbols 257 to 285; the last entry is 3 with 16 extra bits, covering 3 to
// 65,538. Symbols 286 and 287 fall past these arrays and decode Invalid.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint16_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code-length code's lengths are stored.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Literal symbols below 257 are bytes or the end of a block; the code-length code has only plain
// symbols 0 to 18.
const THuffSymbols kLiteralSymbols{257, kLengthBase, kLengthExtra};
const THuffSymbols kDistanceSymbols{0, kDistanceBase, kDistanceExtra};
const THuffSymbols kCodeLengthSymbols{19, {}, {}};

// The fixed tables use narrow first levels, so the 8- and 9-bit fixed literal codes go through
// second-level tables.
constexpr unsigned kFixedLiteralWidth = 7, kFixedDistanceWidth = 5;
constexpr unsigned kDynamicLiteralWidth = 9, kDynamicDistanceWidth = 6, kCodeLengthWidth = 7;

}  // namespace

TInflate64::TInflate64(const TLegacyContext& context)
    : context_(context), in_(context), out_(context, kWindowSize) {}

TLegacyResult TInflate64::Run() {
  for (;;) {
    const TBlock block = DecodeNextBlock();
    // Cancel is looked at before the other outcomes and leaves the loop, so Flush below still
    // writes the pending bytes.
    if (context_.Cancelled()) break;
    if (out_.WriteFailed()) return TLegacyResult::WriteFailed;
    if (block == TBlock::Failed || out_.Overflowed()) return TLegacyResult::DataError;
    if (block == TBlock::Exhausted) return TLegacyResult::InputExhausted;
    if (last_) break;
  }
  out_.Flush();
  if (context_.Cancelled()) return TLegacyResult::Cancelled;
  if (out_.WriteFailed()) return TLegacyResult::WriteFailed;
  // The stream ended with more or fewer bytes than the entry states.
  if (out_.Overflowed() || out_.Written() != context_.UnpackedSize) return TLegacyResult::DataError;
  return TLegacyResult::Ok;
}

TInflate64::TBlock TInflate64::DecodeNextBlock() {
  // Need(3) loads the final-block bit and the two type bits together; type 3 is reserved and
  // fails.
  in_.Need(3);
  last_ = in_.Take(1) != 0;
  const uint32_t type = in_.Take(2);
  if (in_.Overrun()) return TBlock::Exhausted;
  switch (type) {
    case 0:
      return CopyStoredBlock();
    case 1:
      return DecodeFixedBlock();
    case 2:
      return DecodeDynamicBlock();
    default:
      return TBlock::Failed;
  }
}

TInflate64::TBlock TInflate64::CopyStoredBlock() {
  // LEN and NLEN start at a byte boundary, and NLEN must be LEN's complement: LEN 5 goes with NLEN
  // 0xFFFA.
  in_.AlignToByte();
  const uint32_t len = in_.Take(16);
  const uint32_t nlen = in_.Take(16);
  if (in_.Overrun()) return TBlock::Exhausted;
  if ((len ^ 0xFFFFu) != nlen) return TBlock::Failed;
  // A short copy is reported as Stopped when the output says so, and otherwise as a truncated
  // input.
  if (out_.CopyFrom(in_, len) < len) return out_.Stopped() ? TBlock::Stopped : TBlock::Exhausted;
  return TBlock::Done;
}

TInflate64::TBlock TInflate64::DecodeFixedBlock() {
  std::array<uint8_t, 288> literal{};
  // Fixed literal lengths are 8 bits for 0-143, 9 for 144-255, 7 for 256-279 and 8 for 280-287.
  // With the 32 five-bit distance codes, both sets fill their code space exactly, so both builds
  // report Complete.
  for (size_t i = 0; i < literal.size(); ++i) literal[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  std::array<uint8_t, 32> distance{};
  distance.fill(5);
  THuffTable lengths, distances;
  if (lengths.Build(literal, kLiteralSymbols, kFixedLiteralWidth) != THuffBuild::Complete ||
      distances.Build(distance, kDistanceSymbols, kFixedDistanceWidth) != THuffBuild::Complete) {
    return TBlock::Failed;
  }
  return DecodeSymbols(lengths, distances);
}

TInflate64::TBlock TInflate64::DecodeDynamicBlock() {
  // Need(14) covers HLIT, HDIST and HCLEN: 5 + 5 + 4 bits.
  in_.Need(14);
  const uint32_t hlit = in_.Take(5) + 257;
  const uint32_t hdist = in_.Take(5) + 1;
  const uint32_t hclen = in_.Take(4) + 4;
  if (hlit > 288 || hdist > 32) return TBlock::Failed;

  std::array<uint8_t, 19> clens{};
  // Code lengths that are not stored stay zero; the 3-bit fields allow lengths up to 7.
  for (uint32_t i = 0; i < hclen; ++i) clens[kCodeLengthOrder[i]] = static_cast<uint8_t>(in_.Take(3));
  if (in_.Overrun()) return TBlock::Exhausted;
  THuffTable codeLengths;
  // The code-length code must be complete.
  if (codeLengths.Build(clens, kCodeLengthSymbols, kCodeLengthWidth) != THuffBuild::Complete)
    return TBlock::Failed;

  // Literal and distance lengths share one array, so a repeat may run from the last literal
  // lengths into the distance lengths.
  std::array<uint8_t, 288 + 32> lens{};
  const uint32_t total = hlit + hdist;
  uint32_t n = 0;
  uint8_t previous = 0;
  while (n < total) {
    const THuffEntry& e = codeLengths.Decode(in_);
    if (in_.Overrun()) return TBlock::Exhausted;
    if (e.Kind != THuffKind::Literal) return TBlock::Failed;
    uint32_t repeat = 1;
    uint8_t value = static_cast<uint8_t>(e.Value);
    // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes
    // 11 to 138 zeros. A 16 before any length repeats zero.
    if (e.Value == 16) {
      repeat = 3 + in_.Take(2);
      value = previous;
    } else if (e.Value == 17) {
      repeat = 3 + in_.Take(3);
      value = 0;
    } else if (e.Value == 18) {
      repeat = 11 + in_.Take(7);
      value = 0;
    }
    if (in_.Overrun()) return TBlock::Exhausted;
    // Repeats may not run past hlit + hdist lengths in total.
    if (repeat > total - n) return TBlock::Failed;
    for (uint32_t i = 0; i < repeat; ++i) lens[n++] = value;
    previous = e.Value <= 16 ? value : 0;
  }

  THuffTable lengths, distances;
  if (lengths.Build(std::span(lens.data(), hlit), kLiteralSymbols, kDynamicLiteralWidth) !=
      THuffBuild::Complete) {
    return TBlock::Failed;
  }
  // The distance code may be incomplete, for example a single code. Only over-subscribed lengths
  // fail here; an empty slot fails later in DecodeSymbols when it is reached.
  if (distances.Build(std::span(lens.data() + hlit, hdist), kDistanceSymbols, kDynamicDistanceWidth) ==
      THuffBuild::BadLengths) {
    return TBlock::Failed;
  }
  return DecodeSymbols(lengths, distances);
}

TInflate64::TBlock TInflate64::DecodeSymbols(const THuffTable& lengthTable, const THuffTable& distanceTable) {
  // Plain views keep each table's entry pointer and width in locals for the loop.
  const THuffTable::TView lengths = lengthTable.View();
  const THuffTable::TView distances = distanceTable.View();
  for (;;) {
    if (out_.Stopped()) return TBlock::Stopped;
    const THuffEntry& e = lengths.Decode(in_);
    if (in_.Overrun()) return TBlock::Exhausted;
    if (e.Kind == THuffKind::Literal) {
      out_.Put(static_cast<uint8_t>(e.Value));
      continue;
    }
    if (e.Kind == THuffKind::EndOfBlock) return TBlock::Done;
    if (e.Kind != THuffKind::Base) return TBlock::Failed;
    // Symbol 265, for example, has base 11 and one extra bit, giving length 11 or 12.
    const uint32_t length = e.Value + in_.Take(e.Extra);
    const THuffEntry& d = distances.Decode(in_);
    // An Invalid distance caused by bits past the end of the data counts as truncation, not as bad
    // data.
    if (d.Kind != THuffKind::Base) return in_.Overrun() ? TBlock::Exhausted : TBlock::Failed;
    // Distance code 4, for example, has base 5 and one extra bit, giving distance 5 or 6.
    const uint32_t distance = d.Value + in_.Take(d.Extra);
    if (in_.Overrun()) return TBlock::Exhausted;
    if (distance > out_.Produced()) return TBlock::Failed;  // before the start of the output
    // Copy reporting false ends the block as Stopped.
    if (!out_.Copy(distance, length)) return TBlock::Stopped;
  }
}

}  // namespace plm
