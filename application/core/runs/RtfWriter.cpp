#include "RtfWriter.h"

#include "Cp1252.h"

namespace {

// The log view's font is Tahoma with a character height of 11 pixels: 8 points, in half points.
constexpr int kFontHalfPoints = 16;

void AppendEscaped(QByteArray& out, const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      out += '\\';
      out += char(u);
    } else if (u >= 0x20 && u < 0x7F) {
      out += char(u);
    } else {
      // RTF takes a signed 16-bit number; a character outside the basic plane goes as its two
      // UTF-16 halves. The fallback is what a reader without Unicode support shows: the code page
      // 1252 byte where there is one, else "?".
      out += "\\u";
      out += QByteArray::number(int(int16_t(u)));
      uint8_t b = 0;
      if (ToCp1252(u, b)) {
        out += "\\'";
        out += QByteArray::number(b, 16).rightJustified(2, '0');
      } else {
        out += '?';
      }
    }
  }
}

QByteArray ColourEntry(const TLogColour& c) {
  return "\\red" + QByteArray::number(c.Red) + "\\green" + QByteArray::number(c.Green) + "\\blue" +
         QByteArray::number(c.Blue) + ';';
}

}  // namespace

QByteArray LinesToRtf(const QList<TLogLine>& lines) {
  QList<TLogColour> colours;
  for (const TLogLine& line : lines) {
    if (!colours.contains(line.Colour)) colours.append(line.Colour);
  }
  QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Tahoma;}}\n{\\colortbl ;";
  for (const TLogColour& c : colours) out += ColourEntry(c);
  out += "}\n\\pard\\f0\\fs" + QByteArray::number(kFontHalfPoints);
  for (const TLogLine& line : lines) {
    out += "\\cf" + QByteArray::number(colours.indexOf(line.Colour) + 1) + ' ';
    AppendEscaped(out, line.Text);
    out += "\\par\n";
  }
  out += "}\n";
  return out;
}
