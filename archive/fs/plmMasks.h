// Wildcard masks of the file scanner, the exclusion list and the reader's entry selection.
//
// A mask is compiled once into steps and then matched against names. "*" stands for any run of
// characters, "?" for exactly one, "[abc]", "[a-c]" and "[!a-c]" for one character of (or not of)
// a set; every other character stands for itself. ASCII letters compare without regard to case,
// every other character exactly. A mask that ends in "." also matches a name without a dot
// ("*." matches "README"), and "*.*" matches names without a dot too.
//
// Names are byte strings. A valid UTF-8 sequence counts as one character (so "?" takes "é"
// whole); any other byte counts as a character of its own, so names that are not UTF-8 match too.
#pragma once

#include <bitset>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plm {

// Raised for a mask that cannot be compiled: "'%s' is an invalid mask at (%d)" with the mask text
// and the 1-based position of the character being read.
class EInvalidMask : public std::runtime_error {
 public:
  EInvalidMask(const std::string& mask, int position);
  const std::string& Mask() const noexcept { return mask_; }
  int Position() const noexcept { return position_; }

 private:
  std::string mask_;
  int position_;
};

enum TMaskKind : uint8_t { mkLiteral, mkAnyChar, mkSet, mkDoubleByte };

struct TMaskStep {
  bool Skip = false;  // a star stood before this step
  TMaskKind Kind = mkLiteral;
  unsigned char Ch = 0;    // mkLiteral: the character upper-cased; NUL in the terminator
  bool Negated = false;    // mkSet
  std::bitset<256> Chars;  // mkSet: upper-cased members
  std::string Sequence;    // mkDoubleByte: the bytes of one multi-byte character
};

// One compiled mask.
class TInternalMask {
 public:
  // Compiles the mask; raises EInvalidMask.
  explicit TInternalMask(std::string_view mask);

  // True when the whole name matches.
  bool Matches(std::string_view name) const;

  const std::vector<TMaskStep>& Steps() const noexcept { return steps_; }
  int StepCount() const noexcept { return static_cast<int>(steps_.size()); }
  bool EndsWithDot() const noexcept { return endsWithDot_; }
  const std::string& Text() const noexcept { return text_; }

 private:
  bool MatchSteps(std::string_view name) const;

  std::vector<TMaskStep> steps_;  // the last one is the terminator
  bool endsWithDot_ = false;
  std::string text_;
};

// A collection of compiled masks, in the order they were added.
using TMaskCollection = std::vector<TInternalMask>;

// Compiles the mask text and matches the name against it; raises EInvalidMask.
bool MatchesMaskText(std::string_view name, std::string_view mask);

// One mask per line, in order. A line that is empty or exactly "*.*" becomes "*" (also in the
// given list) before it is compiled.
void BuildMasks(TMaskCollection& masks, std::vector<std::string>& lines);

// One mask per comma-separated item; blanks around an item are dropped, an empty item between
// commas gives an empty mask (which matches nothing), blanks after the last comma add nothing.
void ParseMaskList(TMaskCollection& masks, std::string_view text);

// True at the first mask that matches the name; False for an empty collection.
bool MatchesAnyMask(std::string_view name, const TMaskCollection& masks);

// A mask that matches exactly the given name (up to the case of ASCII letters): "[", "*" and "?"
// and a final "." are written as sets. Used for source lines that name one existing file.
std::string LiteralMask(std::string_view name);

// True when the text holds "*", "?" or "[".
bool HasMaskChars(std::string_view text);

// Length of the character that starts at p: 2..4 for a valid UTF-8 sequence, else 1.
size_t MaskCharLength(std::string_view text, size_t p);

}  // namespace plm
