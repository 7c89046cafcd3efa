/*
 * Checks the mask matcher, the parsing of comma-separated mask lists and the escaping of literal
 * names. A table fixes single cases, and a random test compares the compiled matcher with a
 * recursive backtracking reference. Before each comparison the mask and name are rewritten to
 * behave as the compiled mask does: a "?" right after "*" is dropped, and a dot is added to a
 * dotless name when the mask ends in a dot. Invalid masks must raise EInvalidMask, carrying both
 * the mask text and a position. The star-group limit and BuildMasks' in-place rewriting of lines
 * are pinned too.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fs/plmMasks.h"

namespace plm {
namespace {

// One table row: a mask, a name given as raw bytes, and whether they must match.
struct MaskCase {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(Masks, MatchTable) {
  // The rows fix several rules. Case folding applies to ASCII only. A "?" takes one whole UTF-8
  // character, such as the two bytes of "é", or one byte that is not UTF-8. A "." in the mask may
  // match the end of a name, which is why "*.*", "*." and "report.*" all accept a name without a
  // dot.
  const MaskCase cases[] = {
      {"*", "anything.at.all", true},
      {"*", "", true},
      {"*.*", "README", true},
      {"*.*", "a.b", true},
      {"*.", "README", true},
      {"*.TXT", "notes.txt", true},
      {"*.txt", "NOTES.TXT", true},
      {"*.txt", "notes.txt.bak", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"a?c", "aéc", true},  // one character, two bytes
      {"*?", "x", true},
      {"*?", "", true},  // compiles like "*"
      {"[a-c]*", "Beta", true},
      {"[a-c]*", "delta", false},
      {"[!a-c]*", "delta", true},
      {"[!a-c]*", "alpha", false},
      {"[xyz].dat", "Y.dat", true},
      {"report.*", "report", true},
      {"report.*", "report.pdf", true},
      {"*é*", "café", true},
      {"*é*", "CAFÉ", false},  // letters beyond ASCII compare exactly
      {"*.tar.gz", "x.tar.gz", true},
      {"*.tar.gz", "x.tar.gz.part", false},
      {"*a*b", "aaaaaaaaab", true},
      {"*a*b", "aaaaaaaaaa", false},
      {"data*", "DATA-2020", true},
      {"", "", true},
      {"", "x", false},
      {"\xe9*", "\xe9t\xe9", true},  // a Latin-1 byte (not UTF-8) stands for itself
      {"?", "\xe9", true},
  };
  // The message names the mask and the name, so a failing row can be found among the others.
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MatchesMaskText(c.name, c.mask), c.matches)
        << "mask '" << c.mask << "' name '" << c.name << "'";
  }
}

TEST(Masks, StarQuestionCompilesLikeStar) {
  // "*?" must compile to the same number of steps as "*", with the first step a skip. EndsWithDot
  // is true for "x." and false for the empty mask.
  const TInternalMask a("*?"), b("*");
  ASSERT_EQ(a.StepCount(), b.StepCount());
  EXPECT_TRUE(a.Steps()[0].Skip);
  EXPECT_TRUE(TInternalMask("x.").EndsWithDot());
  EXPECT_FALSE(TInternalMask("").EndsWithDot());
}

TEST(Masks, InvalidMasksReportTextAndPosition) {
  struct Bad {
    const char* mask;
    int position;
  };
  // Positions count from 1 and point at the character where the set goes wrong. An unclosed set
  // reports one past the end: "ab[cd" has five characters and reports 6.
  const Bad bads[] = {{"x[]", 3}, {"[-a]", 2}, {"[!]", 3}, {"ab[cd", 6}, {"[a-", 4}};
  for (const Bad& b : bads) {
    try {
      TInternalMask m(b.mask);
      // Reached only when the constructor accepted a mask that should have been refused.
      ADD_FAILURE() << "no error for " << b.mask;
    } catch (const EInvalidMask& e) {
      EXPECT_EQ(e.Position(), b.position) << b.mask;
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(b.mask) + "' is an invalid mask at (" + std::to_string(b.position) + ")");
    }
  }
}

// Thirty "*a" groups are accepted and a thirty-first is refused. Stars written in a row count as a
// single group.
TEST(Masks, ThirtyStarsAllowedThirtyOneNot) {
  std::string thirty, thirtyOne;
  for (int i = 0; i < 30; ++i) thirty += "*a";
  thirtyOne = thirty + "*a";
  EXPECT_NO_THROW(TInternalMask{thirty});
  EXPECT_THROW(TInternalMask{thirtyOne}, EInvalidMask);
  EXPECT_NO_THROW(TInternalMask{"*****a"});  // stars in a row count once
  // Each "*a" group needs at least one 'a', so thirty 'a's match the thirty-group mask and
  // twenty-nine do not.
  EXPECT_TRUE(MatchesMaskText(std::string(30, 'a'), thirty));
  EXPECT_FALSE(MatchesMaskText(std::string(29, 'a'), thirty));
}

// Plain recursive backtracking over the same rules, as a reference for the linear matcher.
bool Reference(const std::string& mask, size_t mi, const std::string& name, size_t ni) {
  // At the end of the mask the match succeeds only if the name is used up as well. A '*' tries
  // every split point from ni up to the end of the name.
  if (mi == mask.size()) return ni == name.size();
  const char m = mask[mi];
  if (m == '*') {
    for (size_t k = ni; k <= name.size(); ++k) {
      if (Reference(mask, mi + 1, name, k)) return true;
    }
    return false;
  }
  // At the end of the name only a '.' may still match, consuming nothing. This is how "report.*"
  // accepts "report".
  if (ni == name.size()) return m == '.' && Reference(mask, mi + 1, name, ni);
  if (m == '?' ||
      std::toupper(static_cast<unsigned char>(m)) == std::toupper(static_cast<unsigned char>(name[ni]))) {
    return Reference(mask, mi + 1, name, ni + 1);
  }
  return false;
}

TEST(Masks, AgreesWithBacktrackingReference) {
  // The fixed seed makes any failure reproducible. Masks are up to 7 characters and names up to 9,
  // drawn from alphabets that mix case, dots and wildcards.
  std::mt19937 rng(12345);
  const std::string maskAlphabet = "ab.*?A";
  const std::string nameAlphabet = "abAB.";
  for (int round = 0; round < 20000; ++round) {
    std::string mask, name;
    const int ml = static_cast<int>(rng() % 8), nl = static_cast<int>(rng() % 10);
    for (int i = 0; i < ml; ++i) mask += maskAlphabet[rng() % maskAlphabet.size()];
    for (int i = 0; i < nl; ++i) name += nameAlphabet[rng() % nameAlphabet.size()];
    std::string effective = name;
    // When the mask ends in '.', a dotless name is compared as if it ended in '.'. For example,
    // mask "a." with name "a" is checked as "a.".
    if (!mask.empty() && mask.back() == '.' && name.find('.') == std::string::npos) effective += '.';
    // "*?" compiles like "*" (the "?" after a star is dropped).
    std::string refMask;
    for (size_t i = 0; i < mask.size(); ++i) {
      // Dropping the '?' turns "*?a" into "*a", so the reference accepts "a" just as the compiled
      // mask does.
      if (mask[i] == '?' && !refMask.empty() && refMask.back() == '*') continue;
      refMask += mask[i];
    }
    ASSERT_EQ(MatchesMaskText(name, mask), Reference(refMask, 0, effective, 0))
        << "mask '" << mask << "' name '" << name << "'";
  }
}

// Text is split at commas and each piece is trimmed at both ends, keeping inner spaces. A trailing
// empty piece is dropped but a leading one is kept, and blank text gives no masks.
TEST(Masks, ParseMaskList) {
  struct ListCase {
    const char* text;
    std::vector<std::string> masks;
  };
  const ListCase cases[] = {
      {" *.txt , *.doc ", {"*.txt", "*.doc"}},
      {"*.txt,", {"*.txt"}},
      {",*.txt", {"", "*.txt"}},
      {"   ", {}},
      {"a, ", {"a"}},
      {"a b,c", {"a b", "c"}},
  };
  for (const ListCase& c : cases) {
    TMaskCollection masks;
    ParseMaskList(masks, c.text);
    ASSERT_EQ(masks.size(), c.masks.size()) << c.text;
    for (size_t i = 0; i < masks.size(); ++i) EXPECT_EQ(masks[i].Text(), c.masks[i]) << c.text;
  }
  TMaskCollection masks;
  ParseMaskList(masks, ",*.txt");
  // The empty mask from the leading comma matches only an empty name. MatchesAnyMask is true when
  // any mask matches, and false for an empty collection.
  EXPECT_FALSE(masks[0].Matches("a.doc"));
  EXPECT_TRUE(MatchesAnyMask("a.txt", masks));
  EXPECT_FALSE(MatchesAnyMask("a.txt", TMaskCollection{}));
}

TEST(Masks, BuildMasksRewritesEmptyAndStarDotStar) {
  // BuildMasks rewrites the given lines in place, turning "" and "*.*" into "*". A line that is
  // not a valid mask makes it throw EInvalidMask.
  std::vector<std::string> lines = {"", "*.*", "*.txt"};
  TMaskCollection masks;
  BuildMasks(masks, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"*", "*", "*.txt"}));
  ASSERT_EQ(masks.size(), 3u);
  EXPECT_TRUE(masks[0].Matches("README"));
  std::vector<std::string> bad = {"ok", "x[]"};
  TMaskCollection badMasks;
  EXPECT_THROW(BuildMasks(badMasks, bad), EInvalidMask);
}

TEST(Masks, LiteralMaskMatchesOnlyThatName) {
  // LiteralMask escapes '[', '?', '*' and a final '.', so each mask matches only its own name. For
  // example, the escaped "file." must not accept "file" through the trailing-dot rule.
  const char* names[] = {"[2020] report.pdf", "a[b.txt", "what?.txt", "star*.c", "file.", "plain"};
  for (const char* n : names) {
    const std::string mask = LiteralMask(n);
    EXPECT_TRUE(MatchesMaskText(n, mask)) << n << " -> " << mask;
  }
  EXPECT_FALSE(MatchesMaskText("2 report.pdf", LiteralMask("[2020] report.pdf")));
  EXPECT_FALSE(MatchesMaskText("whatX.txt", LiteralMask("what?.txt")));
  EXPECT_FALSE(MatchesMaskText("file", LiteralMask("file.")));
  EXPECT_TRUE(HasMaskChars("a[b"));
  EXPECT_FALSE(HasMaskChars("plain.txt"));
}

}  // namespace
}  // namespace plm
