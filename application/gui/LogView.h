// The view of a run log: one line of text per log line, in the line's colour, read from the run log
// as it is painted. Showing, resizing and scrolling it cost only the lines in sight, whatever the
// log's length, and so do a line added at its end and a log emptied or replaced: the view keeps
// nothing of the log but the scroll position and the selected lines. A line too long for the
// view scrolls sideways, and its tooltip shows it whole.
//
// Lines are selected with the mouse (Shift extends the selection) or Ctrl+A, and copied with
// Ctrl+C. The view follows the log's end as lines come while it is scrolled to the end.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include "RunLog.h"

class TLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TLogView(QWidget* parent = nullptr);

  // The log the view shows (not owned; null shows nothing). Its changes are told to the view.
  void SetLog(const TRunLog* log);
  // The log got a line at its end.
  void LineAdded();
  // The log was emptied or replaced: the view shows its end, with nothing selected.
  void Reset();

  int LineCount() const;
  // The first line in sight, and how many lines the view shows at once.
  int FirstShownLine() const;
  int ShownLines() const;
  // The selected lines, one per line of text.
  QString SelectedText() const;
  void SelectAll();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  int LineHeight() const;
  int LineAt(int y) const;
  bool Selected(int line) const;
  void Select(int line, bool extend);
  // Scroll ranges from the log's length and its widest line known.
  void UpdateScrollBars();
  // The widest line the view knows of: the longest line's width, or a line painted wider.
  void MeasureLongest();
  void ScrollToEnd();

  const TRunLog* log_ = nullptr;
  qsizetype longestChars_ = 0;  // characters of the longest line
  int widest_ = 0;              // pixels of the widest line known
  int anchor_ = -1;             // the selection: the lines from anchor_ to current_
  int current_ = -1;
};
