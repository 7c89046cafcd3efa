/*
 * Feeds the run log's lines into a QTextEdit without blocking the window. Reset clears the
 * document and, while the log still holds lines, starts a zero-interval single-shot timer. Each
 * timeout (FillSlice) appends up to kSliceLines lines and rearms the timer until shown_ reaches
 * the log's size, then scrolls to the bottom. Throughout, shown_ counts the log lines already in
 * the document.
 */
#include "LogViewFill.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>

namespace {

QFont LogFont() {
  return QFont(QStringLiteral("Tahoma"), 8);
}

}  // namespace

TLogViewFill::TLogViewFill(QTextEdit& view, const TRunLog& log) : QObject(&view), view_(view), log_(log) {
  slices_.setInterval(0);
  slices_.setSingleShot(true);
  connect(&slices_, &QTimer::timeout, this, &TLogViewFill::FillSlice);
}

void TLogViewFill::Reset() {
  view_.clear();
  shown_ = 0;
  if (Filling()) slices_.start();
}

void TLogViewFill::LineAdded() {
  // Behind a fill in slices, the new line waits its turn.
  if (slices_.isActive() || shown_ + 1 != log_.Lines().size()) {
    if (!slices_.isActive()) slices_.start();
    return;
  }
  Append(log_.Lines().size());
  // Only the direct path scrolls here; a sliced fill scrolls once, when its last slice is in.
  view_.ensureCursorVisible();
}

void TLogViewFill::FillSlice() {
  Append(std::min(log_.Lines().size(), shown_ + kSliceLines));
  if (Filling()) {
    slices_.start();
  } else {
    view_.verticalScrollBar()->setValue(view_.verticalScrollBar()->maximum());
  }
}

void TLogViewFill::Append(qsizetype end) {
  const QList<TLogLine>& lines = log_.Lines();
  if (shown_ > lines.size()) shown_ = lines.size();  // emptied behind the view's back
  if (shown_ >= end) return;
  QTextCursor cursor(view_.document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextCharFormat format;
  format.setFont(LogFont());
  for (; shown_ < end; ++shown_) {
    const TLogLine& line = lines[shown_];
    format.setForeground(QColor(line.Colour.Red, line.Colour.Green, line.Colour.Blue));
    if (shown_ > 0) cursor.insertBlock();
    cursor.insertText(line.Text, format);
  }
  cursor.endEditBlock();
}
