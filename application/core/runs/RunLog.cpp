/*
 * Keeps the log lines in memory and reports each change: OnLineAdded fires for an appended line,
 * OnReset for a clear or a load. Every change forgets the stored form, except Load, which records
 * the bytes it came from.
 */
#include "RunLog.h"

#include <QSaveFile>

#include "RtfReader.h"
#include "RtfWriter.h"

void TRunLog::AddLogLine(const QString& text, const TLogColour& colour) {
  lines_.append(TLogLine{text, colour});
  storedForm_.reset();
  if (OnLineAdded) OnLineAdded(lines_.back());
}

void TRunLog::Clear() {
  lines_.clear();
  storedForm_.reset();
  if (OnReset) OnReset();
}

void TRunLog::Load(const QByteArray& stored) {
  Load(stored, LinesFromRtf(stored));
}

void TRunLog::Load(const QByteArray& stored, QList<TLogLine> lines) {
  lines_ = std::move(lines);
  storedForm_ = stored;
  if (OnReset) OnReset();
}

QByteArray TRunLog::ToRtf() const {
  return LinesToRtf(lines_);
}

bool TRunLog::SaveToFile(const QString& fileName) const {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray rtf = ToRtf();
  if (file.write(rtf) != rtf.size()) {
    // A short write cancels the save, so the target file keeps its earlier contents instead of a
    // truncated log.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
