// The run log: the coloured lines of the last backup or restore, as the main window's log view
// shows them. The window follows it through OnLineAdded and OnReset; a set's log is kept in its
// "Log" column as rich text (ToRtf / Load).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "LogLine.h"

class TRunLog {
 public:
  void AddLogLine(const QString& text, const TLogColour& colour);
  void Clear();
  // Replaces the lines by those of a stored log: rich text, or plain text when it does not begin
  // with "{\rtf1".
  void Load(const QByteArray& stored);
  // The same with the stored log's lines already read from it (LinesFromRtf).
  void Load(const QByteArray& stored, QList<TLogLine> lines);
  const QList<TLogLine>& Lines() const { return lines_; }
  QByteArray ToRtf() const;
  // Writes the lines as a rich-text file (replaced only once it is complete); false when it cannot.
  bool SaveToFile(const QString& fileName) const;
  // The stored log (a set's "Log" column) that holds exactly these lines, when known: set by Load and
  // by MarkStored, forgotten at every change. A view that shows these lines need not load it again.
  const std::optional<QByteArray>& StoredForm() const { return storedForm_; }
  void MarkStored(const QByteArray& stored) { storedForm_ = stored; }

  // A line was appended.
  std::function<void(const TLogLine&)> OnLineAdded;
  // The lines were emptied or replaced as a whole.
  std::function<void()> OnReset;

 private:
  QList<TLogLine> lines_;
  std::optional<QByteArray> storedForm_;
};
