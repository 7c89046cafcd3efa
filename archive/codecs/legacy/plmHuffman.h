// Canonical prefix-code decoding tables, shared by the Deflate64 inflater and the explode decoder.
//
// A table has a first level indexed by the low `width` bits of the bit buffer and, for longer codes,
// second-level tables reached through link entries. Every entry says how many bits its code takes
// and what it stands for: a literal byte, the end of a block, a base value with its count of extra
// bits (0 to 16), a link, or an invalid code (a slot of an incomplete code, or a symbol the format
// does not define).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/legacy/plmLegacyInput.h"

namespace plm {

enum class THuffKind : uint8_t { Invalid, Literal, EndOfBlock, Base, Link };

struct THuffEntry {
  uint32_t Value = 0;  // literal byte, base value, or the index of a second-level table
  uint8_t Bits = 0;    // bits of the code at this level
  THuffKind Kind = THuffKind::Invalid;
  uint8_t Extra = 0;  // extra bits of a base value, or the index width of a linked table
};

enum class THuffBuild {
  Complete,    // every bit pattern decodes (an empty code, or a single code of length 1, counts too)
  Incomplete,  // some bit patterns decode to Invalid
  BadLengths,  // a length above 16, or more codes than the lengths allow (over-subscribed)
};

// What the symbols of a code stand for: symbols below `Plain` are literal bytes (symbol 256 is the end
// of a block); symbol Plain + i has base Bases[i] with Extras[i] extra bits; symbols past the bases
// are invalid.
struct THuffSymbols {
  size_t Plain = 0;
  std::span<const uint16_t> Bases;
  std::span<const uint8_t> Extras;
};

class THuffTable {
 public:
  static constexpr unsigned kMaxBits = 16;

  // Builds the table from one code length per symbol (0: the symbol has no code). On BadLengths the
  // table decodes nothing.
  THuffBuild Build(std::span<const uint8_t> lengths, const THuffSymbols& symbols, unsigned width);

  bool Empty() const { return empty_; }

  // Decodes one symbol and drops its code bits (not its extra bits). `invert` reads the code with its
  // bits inverted (imploded data). An empty table yields Invalid.
  const THuffEntry& Decode(TBitInput& in, bool invert = false) const { return View().Decode(in, invert); }

  // The table as plain values, for decoding loops that keep it in registers.
  struct TView {
    const THuffEntry* Entries;
    unsigned Width;

    const THuffEntry& Decode(TBitInput& in, bool invert = false) const {
      in.Need(kMaxBits);
      const uint32_t bits = in.Peek(kMaxBits) ^ (invert ? 0xFFFFu : 0u);
      const THuffEntry* e = &Entries[bits & ((1u << Width) - 1)];
      if (e->Kind == THuffKind::Link) {
        in.Drop(Width);
        e = &Entries[e->Value + ((bits >> Width) & ((1u << e->Extra) - 1))];
      }
      in.Drop(e->Bits);
      return *e;
    }
  };
  TView View() const { return TView{entries_.data(), width_}; }

 private:
  std::vector<THuffEntry> entries_;
  unsigned width_ = 1;
  bool empty_ = true;
};

}  // namespace plm
