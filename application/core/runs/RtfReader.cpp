#include "RtfReader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "Cp1252.h"

namespace {

// Destinations whose content is not text of the document.
bool IsSkippedDestination(const QByteArray& word) {
  // Checked only for the first control word of a group, so the same word elsewhere is just
  // ignored.
  static const char* const kSkipped[] = {"fonttbl",
                                         "stylesheet",
                                         "info",
                                         "pict",
                                         "header",
                                         "headerl",
                                         "headerr",
                                         "headerf",
                                         "footer",
                                         "footerl",
                                         "footerr",
                                         "footerf",
                                         "object",
                                         "listtable",
                                         "listoverridetable",
                                         "rsidtbl",
                                         "generator",
                                         "themedata",
                                         "colorschememapping",
                                         "latentstyles",
                                         "datastore",
                                         "xmlnstbl",
                                         "fldinst",
                                         "filetbl",
                                         "revtbl",
                                         "mmathPr",
                                         "footnote",
                                         "annotation",
                                         "bkmkstart",
                                         "bkmkend",
                                         "nonshppict"};
  for (const char* s : kSkipped) {
    if (word == s) return true;
  }
  return false;
}

class TRtfParser {
 public:
  explicit TRtfParser(const QByteArray& text) : in_(text) {}

  // The root group is never popped, so a stray "}" cannot empty the stack.
  QList<TLogLine> Run() {
    groups_.push_back({});
    while (pos_ < in_.size()) {
      const char c = in_[pos_++];
      switch (c) {
        case '{':
          OpenGroup();
          break;
        case '}':
          CloseGroup();
          break;
        case '\\':
          ControlWord();
          break;
        // Bare line breaks in rich text are layout only; a paragraph comes from \par, \line or a
        // backslash before the break.
        case '\r':
        case '\n':
          break;
        // Inside the colour table a ";" closes an entry; anywhere else it is ordinary text.
        case ';':
          if (Top().colourTable) {
            EndColour();
            break;
          }
          [[fallthrough]];
        default:
          // A raw byte becomes the character of the same value, without the code page mapping that
          // \'hh gets.
          Char(char16_t(uint8_t(c)));
          break;
      }
    }
    // Text after the last paragraph mark is kept as a final line.
    if (!line_.Text.isEmpty()) lines_.append(line_);
    return lines_;
  }

 private:
  struct TGroup {
    int colour = 0;  // index into the colour table; 0 is the default
    int uc = 1;      // fallback characters after \uN
    bool skip = false;
    bool colourTable = false;
  };
  static constexpr size_t kMaxDepth = 256;

  TGroup& Top() { return groups_.back(); }

  void OpenGroup() {
    // Past 256 levels, groups are only counted, so the matching "}" characters pop nothing real
    // and the deepest real group stays in effect.
    if (groups_.size() >= kMaxDepth) {
      ++overflow_;
      return;
    }
    // A child inherits colour, uc and skip, so everything inside a skipped destination stays
    // skipped; only the colour table flag is not inherited.
    TGroup g = Top();
    g.colourTable = false;
    groups_.push_back(g);
    destinationStart_ = true;
  }
  void CloseGroup() {
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    // A last colour entry that has values but no ";" before "}" is still kept.
    if (Top().colourTable && haveColour_) EndColour();
    if (groups_.size() > 1) groups_.pop_back();
  }

  // Reads a control word or symbol after the backslash.
  void ControlWord() {
    // The flag is consumed here, so only the first control word after "{" can name a destination.
    const bool atStart = destinationStart_;
    destinationStart_ = false;
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!std::isalpha(uint8_t(c))) {
      ++pos_;
      Symbol(c, atStart);
      return;
    }
    QByteArray word;
    while (pos_ < in_.size() && std::isalpha(uint8_t(in_[pos_])) && word.size() < 32) word += in_[pos_++];
    bool hasNumber = false;
    long number = 0;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && std::isdigit(uint8_t(in_[pos_]))) {
      // Digits past the tenth are consumed but not added to the number.
      if (digits++ < 10) number = number * 10 + (in_[pos_] - '0');
      ++pos_;
      hasNumber = true;
    }
    if (negative) number = -number;
    // One space after a control word is its delimiter, not text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    Word(word, hasNumber, number, atStart);
  }

  void Symbol(char c, bool atStart) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Char(char16_t(c));
        break;
      case '\'':
        Hex();
        break;
      case '*':
        // "\*" at a group's start marks an ignorable destination, so the whole group is dropped.
        if (atStart) Top().skip = true;
        break;
      case '~':
        Char(u'\u00A0');
        break;
      case '_':
        Char(u'\u2011');
        break;
      case '\r':
      case '\n':
        EndLine();
        break;
      default:
        break;
    }
  }

  void Hex() {
    // A truncated \' ends the parse.
    if (pos_ + 2 > in_.size()) {
      pos_ = in_.size();
      return;
    }
    bool ok = false;
    // Two bytes are consumed even when they are not hex; then no character is added.
    const int value = in_.mid(pos_, 2).toInt(&ok, 16);
    pos_ += 2;
    if (ok) Char(FromCp1252(uint8_t(value)));
  }

  void Word(const QByteArray& w, bool hasNumber, long n, bool atStart) {
    if (atStart && IsSkippedDestination(w)) {
      Top().skip = true;
      return;
    }
    if (w == "colortbl") {
      Top().colourTable = true;
      Top().skip = true;
      // The list is emptied without its default entry. The writer's "{\colortbl ;" then adds the
      // empty first entry, so \cf1 names the first real colour.
      colours_.clear();
      haveColour_ = false;
      pending_ = TLogColour{};
      return;
    }
    if (Top().colourTable) {
      // Values are cut to 8 bits; any other word in the table is ignored.
      if (w == "red") pending_.Red = uint8_t(n), haveColour_ = true;
      if (w == "green") pending_.Green = uint8_t(n), haveColour_ = true;
      if (w == "blue") pending_.Blue = uint8_t(n), haveColour_ = true;
      return;
    }
    if (Top().skip) return;
    if (w == "par" || w == "line") {
      EndLine();
    } else if (w == "cf") {
      Top().colour = hasNumber ? int(n) : 0;
    } else if (w == "plain") {
      Top().colour = 0;
    } else if (w == "uc" && hasNumber && n >= 0 && n < 10) {
      Top().uc = int(n);
    } else if (w == "u" && hasNumber) {
      Char(char16_t(n < 0 ? n + 65536 : n));
      SkipFallback(Top().uc);
    } else if (w == "tab") {
      Char(u'\t');
    }
  }

  // Skips the fallback characters written after \uN (a \'hh or a control symbol counts as one).
  void SkipFallback(int count) {
    while (count-- > 0 && pos_ < in_.size()) {
      const char c = in_[pos_];
      // Fallback skipping stops at a brace or at any control word other than \'hh, which counts as
      // one character of four bytes.
      if (c == '{' || c == '}') return;
      if (c == '\\') {
        if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '\'') {
          pos_ = std::min<qsizetype>(pos_ + 4, in_.size());
          continue;
        }
        return;
      }
      ++pos_;
    }
  }

  void Char(char16_t c) {
    if (Top().skip) return;
    // A line's colour is the one in effect at its first character; later \cf changes within the
    // line do not recolour it.
    if (line_.Text.isEmpty()) line_.Colour = ColourOf(Top().colour);
    line_.Text += QChar(c);
  }

  void EndLine() {
    if (Top().skip) return;
    // An empty paragraph is still a line and takes the current colour.
    if (line_.Text.isEmpty()) line_.Colour = ColourOf(Top().colour);
    lines_.append(line_);
    line_ = TLogLine{};
  }

  // A ";" ends an entry of the colour table; an entry without values is the default colour.
  void EndColour() {
    colours_.push_back(haveColour_ ? std::optional<TLogColour>(pending_) : std::nullopt);
    pending_ = TLogColour{};
    haveColour_ = false;
  }

  TLogColour ColourOf(int index) const {
    // An index past the table or naming an entry without values falls back to gray.
    if (index >= 0 && size_t(index) < colours_.size() && colours_[size_t(index)])
      return *colours_[size_t(index)];
    return clLogGray;  // the view's default text colour
  }

  // A reference to the caller's bytes, so the parser must not outlive them.
  const QByteArray& in_;
  qsizetype pos_ = 0;
  std::vector<TGroup> groups_;
  size_t overflow_ = 0;
  bool destinationStart_ = false;
  // Holds one default entry from the start, so \cf0 and text before any colour table resolve to
  // gray.
  std::vector<std::optional<TLogColour>> colours_{std::nullopt};
  TLogColour pending_;
  bool haveColour_ = false;
  TLogLine line_;
  QList<TLogLine> lines_;
};

QList<TLogLine> PlainLines(const QByteArray& text) {
  QList<TLogLine> lines;
  QString all = QString::fromUtf8(text);
  all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  const QStringList parts = all.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // A trailing newline does not add an empty last line. Empty input gives no lines, because its
    // single empty piece is dropped here.
    if (i == parts.size() - 1 && parts[i].isEmpty()) break;
    lines.append(TLogLine{parts[i], clLogGray});
  }
  return lines;
}

}  // namespace

QList<TLogLine> LinesFromRtf(const QByteArray& text) {
  if (!text.startsWith("{\\rtf1")) return PlainLines(text);
  return TRtfParser(text).Run();
}
