// Reads the lines of a run log back from rich text: paragraphs (\par, \line) become lines, each with
// the colour of the colour table in effect (\cfN) where it starts; \uN, \'hh (code page 1252) and the
// escaped "\", "{", "}" give their characters. Font tables, pictures, information and every
// destination it does not know are skipped, unknown control words ignored. Text that does not begin
// with "{\rtf1" is plain text: one gray line per line.
#pragma once

#include <QByteArray>
#include <QList>

#include "LogLine.h"

QList<TLogLine> LinesFromRtf(const QByteArray& text);
