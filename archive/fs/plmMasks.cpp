/*
 * Compiles wildcard text into a list of TMaskStep and matches names against it. The TInternalMask
 * constructor makes one step per literal, "?", set or multi-byte character, folds any run of stars
 * into the Skip flag of the step that follows, and closes the list with a terminator step. Matches
 * walks a name through those steps, keeping a resume point for the latest star. MaskCharLength
 * splits both mask and name, so both use the same idea of a character. The free functions build
 * collections from lines or comma lists, test a name against a collection and escape a name into a
 * mask.
 */
#include "fs/plmMasks.h"

#include <cstring>

namespace plm {

namespace {

// Counts steps that a star precedes; the 31st throws, and a run of stars counts once.
constexpr int MaxStars = 30;

unsigned char UpAscii(unsigned char c) {
  // Only a..z change; bytes of 0x80 and above are returned as they are, so UTF-8 bytes are never
  // altered.
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

std::string InvalidMaskText(const std::string& mask, int position) {
  return "'" + mask + "' is an invalid mask at (" + std::to_string(position) + ")";
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

EInvalidMask::EInvalidMask(const std::string& mask, int position)
    : std::runtime_error(InvalidMaskText(mask, position)), mask_(mask), position_(position) {}

// Example: "é" is C3 A9, a lead byte in C2..DF with one continuation, so 2. A lead whose
// continuations run past the end or are not of the form 10xxxxxx, and any byte outside these
// ranges, counts as 1.
size_t MaskCharLength(std::string_view text, size_t p) {
  const auto c = static_cast<unsigned char>(text[p]);
  size_t len = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
  } else {
    return 1;
  }
  if (p + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if (!IsContinuation(static_cast<unsigned char>(text[p + k]))) return 1;
  }
  return len;
}

TInternalMask::TInternalMask(std::string_view mask) : text_(mask) {
  endsWithDot_ = !mask.empty() && mask.back() == '.';
  const size_t n = mask.size();
  bool pending = false;
  int stars = 0;

  // emit hands the pending star to the step and counts it, so "**a" and "*a" compile alike.
  auto emit = [&](TMaskStep step, size_t position) {
    step.Skip = pending;
    if (pending && ++stars > MaxStars) throw EInvalidMask(text_, static_cast<int>(position));
    pending = false;
    steps_.push_back(std::move(step));
  };

  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(mask[i]);
    const size_t position = i + 1;
    if (c == '*') {
      pending = true;
      ++i;
    } else if (c == '?') {
      // A "?" after a star adds no step and the star stays pending, so "*?a" gives the same steps
      // as "*a".
      if (!pending) {
        TMaskStep step;
        step.Kind = mkAnyChar;
        emit(std::move(step), position);
      }
      ++i;
    } else if (c == '[') {
      TMaskStep step;
      step.Kind = mkSet;
      ++i;
      if (i < n && mask[i] == '!') {
        step.Negated = true;
        ++i;
      }
      bool closed = false;
      bool havePrevious = false;
      unsigned char previous = 0;
      while (i < n) {
        const auto m = static_cast<unsigned char>(mask[i]);
        if (m == ']') {
          closed = true;
          ++i;
          break;
        }
        const size_t len = MaskCharLength(mask, i);
        if (len > 1) {  // a multi-byte character cannot be a member: stepped over
          i += len;
          continue;
        }
        // A range needs a single-byte character before it ("[-a]" throws at the dash); "[a-c]"
        // sets A, B and C, and a bound below the start sets nothing.
        if (m == '-') {
          if (!havePrevious) throw EInvalidMask(text_, static_cast<int>(i + 1));
          ++i;
          if (i >= n) break;
          const size_t upperLen = MaskCharLength(mask, i);
          if (upperLen > 1) {
            i += upperLen;
            continue;
          }
          const unsigned char upper = UpAscii(static_cast<unsigned char>(mask[i]));
          for (unsigned ch = previous; ch <= upper; ++ch) step.Chars.set(ch);
          ++i;
          continue;
        }
        previous = UpAscii(m);
        havePrevious = true;
        step.Chars.set(previous);
        ++i;
      }
      // An unclosed set is reported one past the end; a set left with no members, as in "[]" or
      // one of multi-byte characters only, is reported at its "]".
      if (!closed) throw EInvalidMask(text_, static_cast<int>(n + 1));
      if (step.Chars.none()) throw EInvalidMask(text_, static_cast<int>(i));
      emit(std::move(step), position);
    } else {
      const size_t len = MaskCharLength(mask, i);
      TMaskStep step;
      if (len > 1) {
        step.Kind = mkDoubleByte;
        // The raw bytes are kept and later compared exactly, without case folding.
        step.Sequence.assign(mask.substr(i, len));
      } else {
        step.Kind = mkLiteral;
        step.Ch = UpAscii(c);
      }
      emit(std::move(step), position);
      i += len;
    }
  }
  TMaskStep terminator;  // matches only the end of the name
  // The terminator also takes a trailing star, so "a*" matches any name that starts with "a".
  emit(std::move(terminator), n + 1);
}

bool TInternalMask::Matches(std::string_view name) const {
  // Only a name with no dot at all gets one, which the mask's final "." literal then matches.
  if (endsWithDot_ && name.find('.') == std::string_view::npos) {
    std::string dotted(name);
    dotted += '.';
    return MatchSteps(dotted);
  }
  return MatchSteps(name);
}

// Every step but the terminator and a "." at the end of the name takes exactly one character, so
// keeping only the resume point of the most recent star gives the same answer as backtracking
// over all of them (the classic wildcard argument), in linear time per star.
bool TInternalMask::MatchSteps(std::string_view name) const {
  struct Char {
    size_t offset;
    size_t length;
  };
  std::vector<Char> chars;
  chars.reserve(name.size());
  // The name is split once with the compiler's rule, so positions count characters, not bytes.
  for (size_t p = 0; p < name.size();) {
    const size_t len = MaskCharLength(name, p);
    chars.push_back({p, len});
    p += len;
  }
  const size_t end = chars.size();

  // Whether the step holds for the character at k (k < end).
  auto holds = [&](const TMaskStep& step, size_t k) {
    const Char& ch = chars[k];
    const auto first = static_cast<unsigned char>(name[ch.offset]);
    switch (step.Kind) {
      case mkLiteral:
        return ch.length == 1 && step.Ch != 0 && UpAscii(first) == step.Ch;
      case mkAnyChar:
        return true;
      case mkSet: {
        const bool member = ch.length == 1 && step.Chars.test(UpAscii(first));
        return member != step.Negated;
      }
      case mkDoubleByte:
        return ch.length == step.Sequence.size() &&
               std::memcmp(name.data() + ch.offset, step.Sequence.data(), ch.length) == 0;
    }
    return false;
  };
  // Test at a position; the end matches only the terminator and a ".".
  auto test = [&](const TMaskStep& step, size_t k) {
    // At the end nothing is used up, so a "." step passes there: "*.*" on "README" skips to the
    // end, its "." holds, then the terminator holds.
    if (k == end) return step.Kind == mkLiteral && (step.Ch == 0 || step.Ch == '.');
    return holds(step, k);
  };

  bool haveResume = false;
  size_t resumePos = 0;
  size_t resumeStep = 0;

  size_t pos = 0;
  size_t s = 0;
  while (true) {
    // Reached only past the terminator, which holds only at the end, so the whole name was used.
    if (s == steps_.size()) return true;
    const TMaskStep& step = steps_[s];
    bool ok;
    if (step.Skip) {
      while (pos < end && !holds(step, pos)) ++pos;
      if (pos < end) {
        haveResume = true;
        resumePos = pos + 1;
        resumeStep = s;
      }
    }
    ok = test(step, pos);
    if (ok) {
      if (pos < end) ++pos;
      ++s;
      continue;
    }
    // Example: "*b" on "abab" first takes the "b" at 1, fails the terminator at 2, resumes at 2,
    // takes the "b" at 3 and ends true.
    if (!haveResume) return false;
    haveResume = false;
    pos = resumePos;
    s = resumeStep;
  }
}

bool MatchesMaskText(std::string_view name, std::string_view mask) {
  // The mask is compiled anew on every call.
  const TInternalMask compiled(mask);
  return compiled.Matches(name);
}

void BuildMasks(TMaskCollection& masks, std::vector<std::string>& lines) {
  for (std::string& line : lines) {
    if (line.empty() || line == "*.*") line = "*";
    // An EInvalidMask from a later line leaves the earlier lines' masks in the collection.
    masks.emplace_back(line);
  }
}

void ParseMaskList(TMaskCollection& masks, std::string_view text) {
  std::string item;
  auto add = [&] {
    while (!item.empty() && item.back() == ' ') item.pop_back();
    masks.emplace_back(item);
    item.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool last = i + 1 == text.size();
    if (c == ' ' && item.empty()) continue;
    if (c == ',') {
      add();
      continue;
    }
    item += c;
    // The last character flushes the item; text that ends in a comma or a blank adds nothing more,
    // and text of blanks alone adds no mask.
    if (last) add();
  }
}

bool MatchesAnyMask(std::string_view name, const TMaskCollection& masks) {
  for (const TInternalMask& mask : masks) {
    if (mask.Matches(name)) return true;
  }
  return false;
}

std::string LiteralMask(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Example: "a*b." becomes "a[*]b[.]"; a dot inside the name stays, as only a final one
    // triggers the dotless rule.
    if (c == '[' || c == '*' || c == '?' || (c == '.' && i + 1 == name.size())) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool HasMaskChars(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace plm
