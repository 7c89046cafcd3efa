// Writes log lines as rich text: a font table (Tahoma), a colour table of the colours the lines use,
// and one paragraph per line in its colour. Only 7-bit text is written: "\", "{", "}", control
// characters and every character outside ASCII are escaped (the latter as \uN?), so that no text of
// a line, a file name for example, can change the document's structure.
#pragma once

#include <QByteArray>
#include <QList>

#include "LogLine.h"

QByteArray LinesToRtf(const QList<TLogLine>& lines);
