/*
 * Builds the two-level lookup tables that THuffTable::Decode reads. Build counts the code lengths
 * and checks them against the code space. It then gives each symbol its canonical code,
 * bit-reversed to match the LSB-first bit input. Next it reserves second-level tables after the
 * first level and fills every slot with a leaf made by LeafFor.
 */
#include "codecs/legacy/plmHuffman.h"

#include <array>

namespace plm {

namespace {

// Reverses the low `length` bits; for example, code 0b110 of length 3 becomes 0b011.
uint32_t ReverseBits(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Symbols past both Bases and Extras keep Kind Invalid but still record their code length, so
// decoding one drops its bits.
THuffEntry LeafFor(size_t symbol, unsigned bits, const THuffSymbols& symbols) {
  THuffEntry e;
  e.Bits = static_cast<uint8_t>(bits);
  if (symbol < symbols.Plain) {
    e.Kind = symbol == 256 ? THuffKind::EndOfBlock : THuffKind::Literal;
    e.Value = static_cast<uint32_t>(symbol);
  } else if (symbol - symbols.Plain < symbols.Bases.size() &&
             symbol - symbols.Plain < symbols.Extras.size()) {
    e.Kind = THuffKind::Base;
    e.Value = symbols.Bases[symbol - symbols.Plain];
    e.Extra = symbols.Extras[symbol - symbols.Plain];
  }
  return e;
}

}  // namespace

THuffBuild THuffTable::Build(std::span<const uint8_t> lengths, const THuffSymbols& symbols, unsigned width) {
  width_ = width;
  empty_ = true;
  // Every slot starts Invalid and one bit wide, so a bit pattern with no symbol still drops one
  // bit when decoded.
  entries_.assign(size_t{1} << width, THuffEntry{0, 1, THuffKind::Invalid, 0});

  std::array<uint32_t, kMaxBits + 1> count{};
  for (uint8_t len : lengths) {
    if (len > kMaxBits) return THuffBuild::BadLengths;
    ++count[len];
  }
  // Zero lengths are counted above only to be discarded here; leaving them in would shift the
  // first canonical code.
  count[0] = 0;
  int64_t left = 1;
  uint32_t used = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    // left is the code space not yet taken. With lengths {1, 2, 2} it goes 2 - 1 = 1, then 2 - 2 =
    // 0, which is a complete code.
    left = left * 2 - count[len];
    if (left < 0) return THuffBuild::BadLengths;
    used += count[len];
  }
  if (used == 0) return THuffBuild::Complete;
  empty_ = false;

  // First code of each length, canonical order: shorter codes first, then by symbol.
  std::array<uint32_t, kMaxBits + 2> next{};
  uint32_t code = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    // For {1, 2, 2} this gives first code 0 for length 1 and 2 for length 2. The symbols get 0, 10
    // and 11, stored reversed as 0, 01 and 11.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = ReverseBits(next[lengths[s]]++, lengths[s]);
  }

  // Second-level tables: one per first-level slot that starts a longer code, as wide as its longest code.
  const uint32_t lowMask = (1u << width) - 1;
  std::vector<uint8_t> longest(size_t{1} << width, 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] > width) {
      uint8_t& m = longest[codes[s] & lowMask];
      if (lengths[s] > m) m = lengths[s];
    }
  }
  for (size_t slot = 0; slot < longest.size(); ++slot) {
    if (longest[slot] == 0) continue;
    const unsigned sub = longest[slot] - width;
    THuffEntry link{static_cast<uint32_t>(entries_.size()), static_cast<uint8_t>(width), THuffKind::Link,
                    static_cast<uint8_t>(sub)};
    entries_[slot] = link;
    entries_.resize(entries_.size() + (size_t{1} << sub), THuffEntry{0, 1, THuffKind::Invalid, 0});
  }

  for (size_t s = 0; s < lengths.size(); ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    if (len <= width) {
      const THuffEntry leaf = LeafFor(s, len, symbols);
      // A short code fills every first-level slot whose low len bits equal it; with width 2, the
      // length-1 code 0 fills slots 0 and 2.
      for (uint32_t i = codes[s]; i <= lowMask; i += 1u << len) entries_[i] = leaf;
    } else {
      const THuffEntry& link = entries_[codes[s] & lowMask];
      const unsigned sub = link.Extra;
      const THuffEntry leaf = LeafFor(s, len - width, symbols);
      // Inside the linked table, the index is the code's bits above width, repeated every 1 <<
      // (len - width) entries up to the table's size.
      for (uint32_t i = codes[s] >> width; i < (1u << sub); i += 1u << (len - width)) {
        entries_[link.Value + i] = leaf;
      }
    }
  }
  // A lone code of length 1 leaves half the code space unused yet counts as Complete.
  if (left == 0 || (used == 1 && count[1] == 1)) return THuffBuild::Complete;
  return THuffBuild::Incomplete;
}

}  // namespace plm
