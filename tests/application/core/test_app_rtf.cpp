// The run log's rich text: what we write reads back, other tools read it, and no text changes its
// structure.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <filesystem>

#include "RtfReader.h"
#include "RtfWriter.h"
#include "RunBench.h"
#include "TempFolder.h"
#include "toolRun.h"

namespace {

// Lines that stress escaping: empty and blank-only text in each colour, braces and backslashes, a
// whole injected rich-text group, Latin-1 letters, characters beyond Latin-1, an emoji outside the
// Basic Multilingual Plane, a tab, a line break, and text that merely looks like rich-text
// escapes.
QList<TLogLine> TrickyLines() {
  return {
      {"", clLogGray},
      {" ", clLogBlue},
      {"  ", clLogRed},
      {"Adding : /home/me/{braces}/back\\slash\\/x.txt", clLogGray},
      {"Adding : }{\\rtf1\\ansi\\cf2 injected\\par}", clLogGray},
      {"Adding : /home/me/caf\u00e9 \u00fcber/Stra\u00dfe.txt", clLogRed},
      {"Adding : /home/me/\u20ac 5 \u2013 \u0153uvre.txt", clLogRed},
      {QString::fromUtf8("Adding : \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 tab\there"), clLogBlue},
      {"Adding : line\nbreak and \\'e9 and \\u233?", clLogGray},
      {"ERROR #1080 : Aborted by user : 3/3/09 9:05:07", clLogRed},
  };
}

TEST(RunLogRtf, WhatIsWrittenReadsBackWithItsColours) {
  const QList<TLogLine> lines = TrickyLines();
  const QByteArray rtf = LinesToRtf(lines);
  EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
  // The writer must turn every non-ASCII character into an escape, so a single byte of 0x80 or
  // above fails here.
  for (const char c : rtf) EXPECT_TRUE(uint8_t(c) < 0x80) << "non-ASCII byte in the rich text";
  EXPECT_EQ(LinesFromRtf(rtf), lines);
  // An empty list goes through writer and reader as an empty list, not as one empty line.
  EXPECT_EQ(LinesFromRtf(LinesToRtf({})), QList<TLogLine>{});
}

TEST(RunLogRtf, UnrtfShowsTheSameLines) {
  QList<TLogLine> lines;
  for (const TLogLine& l : TrickyLines()) {
    // unrtf's text output has no Unicode: it writes Latin-1.
    bool fits = !l.Text.contains('\n') && !l.Text.contains('\t');
    // Any character above 0xFF, such as the euro sign or the emoji, leaves its line out of this
    // comparison.
    for (const QChar c : l.Text) fits = fits && c.unicode() <= 0xFF;
    if (fits) lines << l;
  }
  ScopedTempFolder tmp;
  const std::string file = (tmp.Path() / "Log.rtf").string();
  QFile out(QString::fromStdString(file));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(LinesToRtf(lines));
  out.close();
  const plm::test::ToolResult r =
      plm::test::RunTool("unrtf --text " + plm::test::ShellQuote(file) + " 2>/dev/null");
  ASSERT_EQ(r.exitCode, 0);
  // unrtf shows a run of blanks as one; the text follows its rule line.
  const QString text = QString::fromLatin1(r.output);
  // The rule line is 17 dashes and a newline, so body + 18 is the first character of the log text.
  const qsizetype body = text.indexOf("-----------------\n");
  ASSERT_GE(body, 0) << r.output;
  QStringList shown = text.mid(body + 18).split('\n');
  while (!shown.isEmpty() && shown.back().isEmpty()) shown.removeLast();
  QStringList expected;
  for (const TLogLine& l : lines) expected << QString(l.Text).replace(QRegularExpression(" +"), " ");
  EXPECT_EQ(shown, expected);
}

// Each case feeds the reader directly: plain text splits on both CRLF and LF and keeps braces
// literally, always in gray.
TEST(RunLogRtf, ForeignRichTextAndPlainTextLoad) {
  struct Case {
    const char* what;
    QByteArray input;
    QList<TLogLine> expected;
  };
  const Case cases[] = {
      {"plain text",
       "first line\r\nsecond {line}\n",
       {{"first line", clLogGray}, {"second {line}", clLogGray}}},
      {"a word processor's file",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}}\n"
       "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
       "{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1 \\pard\\cf1\\f0\\fs16 caf\\'e9 \\'80\\par\n"
       "\\cf2 two\\line three\\cf0\\par\n{\\*\\unknown skipped {nested}}{\\pict hex}tail}\n",
       {{"caf\u00e9 \u20ac", clLogRed}, {"two", clLogBlue}, {"three", clLogBlue}, {"tail", clLogGray}}},
      {"\\uc0 and \\uc2 fallbacks",
       "{\\rtf1\\uc0\\u233 x{\\uc2\\u233\\'e9\\'e9y}\\par}",
       {{"\u00e9x\u00e9y", clLogGray}}},
      {"colour index outside the table",
       "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf7 x\\par}",
       {{"x", clLogGray}}},
      {"cut short", "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\cf1 ab\\'e", {{"ab", TLogColour{1, 2, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LinesFromRtf(c.input), c.expected);
  }
  // Hostile nesting and numbers end quickly and without harm.
  EXPECT_EQ(LinesFromRtf("{\\rtf1" + QByteArray(100000, '{') + "x" + QByteArray(100000, '}')),
            (QList<TLogLine>{{"x", clLogGray}}));
  EXPECT_EQ(LinesFromRtf("{\\rtf1\\u-99999999999999999999\\cf99999999999999999 \\uc99999 y}").size(), 1);
}

}  // namespace

namespace {

// A real run's log, saved as a file: a file name with rich-text characters and accents comes
// through unrtf and back through our reader as it was.
TEST(RunLogRtf, ASavedRunLogKeepsItsFileNames) {
  RunBench b;
  b.MakeSourceTree();
  // A file name with braces, a backslash and a UTF-8 accented letter, so its "Adding" line needs
  // escaping.
  const std::string odd = "we{ir}d\\ caf\xc3\xa9.txt";
  plm::test::WriteFileText(b.src / odd, "odd");
  const int id = b.AddSet(b.DefaultSet());
  ASSERT_EQ(b.backup->RunSetById(id), TRunOutcome::Done);
  const QString file = RunBench::Q(b.tmp.Path() / "Log.rtf");
  ASSERT_TRUE(b.log.SaveToFile(file));

  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QList<TLogLine> back = LinesFromRtf(saved.readAll());
  // The saved file must read back as the run's log, line for line and colour for colour.
  EXPECT_EQ(back, b.log.Lines());
  const QString oddLine = QString::fromUtf8(odd);
  EXPECT_TRUE(std::any_of(back.begin(), back.end(), [&](const TLogLine& l) {
    return l.Text.startsWith("Adding : ") && l.Text.endsWith(oddLine) && l.Colour == clLogGray;
  }));
  const plm::test::ToolResult r =
      plm::test::RunTool("unrtf --text " + plm::test::ShellQuote(file.toStdString()) + " 2>/dev/null");
  ASSERT_EQ(r.exitCode, 0);
  const QString text = QString::fromLatin1(r.output);
  // unrtf's text must contain every log line once runs of spaces are collapsed, as it shows them.
  for (const TLogLine& l : b.log.Lines()) {
    EXPECT_TRUE(text.contains(QString(l.Text).replace(QRegularExpression(" +"), " ")))
        << l.Text.toStdString();
  }
}

}  // namespace
