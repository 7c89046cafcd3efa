// Fills the main window's log view from the run log without holding the window up: lines added
// during a run go in as they come, and a whole log (a set's stored log, thousands of lines) goes in
// a slice at a time, each slice one edit of the document, with the event loop turning in between.
#pragma once

#include <QObject>
#include <QTimer>

#include "RunLog.h"

class QTextEdit;

class TLogViewFill : public QObject {
 public:
  // Lines per slice: a few milliseconds of work for the view.
  static constexpr int kSliceLines = 200;

  TLogViewFill(QTextEdit& view, const TRunLog& log);

  // The run log was emptied or replaced: the view starts again from its first line.
  void Reset();
  // The run log got a line at its end.
  void LineAdded();
  // True while lines of the run log are still to go into the view.
  bool Filling() const { return shown_ < log_.Lines().size(); }

 private:
  void FillSlice();
  // Appends the run log's lines [shown_, end) in one edit of the document.
  void Append(qsizetype end);

  QTextEdit& view_;
  const TRunLog& log_;
  qsizetype shown_ = 0;
  QTimer slices_;
};
