/*
 * Shows a run log as a scrolling list of coloured single-line rows, one per TLogLine, painting
 * only the rows in sight. The vertical scroll bar counts lines, so its value is the first row
 * shown; the horizontal one counts pixels against widest_, the widest line measured so far. A
 * selection is a range of whole lines between anchor_ and current_, made by click, shift-click,
 * drag or select all, and copied as text. The view stores only a pointer to the log, learns of
 * appended lines only through LineAdded, and measures everything anew in Reset.
 */
#include "LogView.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <QToolTip>
#include <algorithm>

namespace {

constexpr int kMargin = 3;  // pixels left of each line

QColor ColourOf(const TLogColour& colour) {
  return QColor(colour.Red, colour.Green, colour.Blue);
}

}  // namespace

TLogView::TLogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // One step is one line, since the vertical value is a line index.
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(20);
}

void TLogView::SetLog(const TRunLog* log) {
  log_ = log;
  Reset();
}

int TLogView::LineCount() const {
  // Zero without a log, so the other methods treat that case as an empty log.
  return log_ ? static_cast<int>(log_->Lines().size()) : 0;
}

int TLogView::LineHeight() const {
  return std::max(1, fontMetrics().lineSpacing());
}

int TLogView::FirstShownLine() const {
  return verticalScrollBar()->value();
}

int TLogView::ShownLines() const {
  // At least one, so a viewport shorter than a line still pages by one line.
  return std::max(1, viewport()->height() / LineHeight());
}

void TLogView::LineAdded() {
  if (!log_ || log_->Lines().isEmpty()) return;
  // Read before the range grows: a view that was at the end keeps following new lines, and one
  // scrolled up stays where it is.
  const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  const QString& text = log_->Lines().back().Text;
  // Characters are only a cheap filter: a new line's pixels are measured only when it has more
  // characters than any line before it. paintEvent catches wider lines that have fewer characters.
  if (text.size() > longestChars_) {
    longestChars_ = text.size();
    widest_ = std::max(widest_, fontMetrics().horizontalAdvance(text));
  }
  UpdateScrollBars();
  if (atEnd) ScrollToEnd();
  viewport()->update();
}

void TLogView::Reset() {
  // An anchor of -1 means no selection.
  anchor_ = current_ = -1;
  MeasureLongest();
  UpdateScrollBars();
  horizontalScrollBar()->setValue(0);
  ScrollToEnd();
  viewport()->update();
}

void TLogView::MeasureLongest() {
  longestChars_ = 0;
  widest_ = 0;
  if (!log_) return;
  const QList<TLogLine>& lines = log_->Lines();
  const auto longest = std::max_element(lines.begin(), lines.end(), [](const TLogLine& a, const TLogLine& b) {
    return a.Text.size() < b.Text.size();
  });
  // Reached only when the log is empty.
  if (longest == lines.end()) return;
  longestChars_ = longest->Text.size();
  widest_ = fontMetrics().horizontalAdvance(longest->Text);
}

void TLogView::UpdateScrollBars() {
  const int shown = ShownLines();
  QScrollBar& vertical = *verticalScrollBar();
  // The range stops at the last full page. For example, 100 lines with 20 in sight give 0..80, so
  // the last line sits at the bottom.
  vertical.setRange(0, std::max(0, LineCount() - shown));
  vertical.setPageStep(shown);
  QScrollBar& horizontal = *horizontalScrollBar();
  const int width = viewport()->width();
  // The content is widest_ plus the margin on both sides; the range is the part of it that does
  // not fit the viewport.
  horizontal.setRange(0, std::max(0, widest_ + 2 * kMargin - width));
  horizontal.setPageStep(std::max(1, width));
}

void TLogView::ScrollToEnd() {
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogView::resizeEvent(QResizeEvent* event) {
  // The same at-end test as in LineAdded, read before the base class and the new range move the
  // value.
  const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
  if (atEnd) ScrollToEnd();
}

void TLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Pixel widths depend on the font, so the widest line is measured again.
  if (event->type() == QEvent::FontChange) {
    MeasureLongest();
    UpdateScrollBars();
  }
}

void TLogView::paintEvent(QPaintEvent*) {
  if (!log_) return;
  QPainter painter(viewport());
  const QFontMetrics metrics = fontMetrics();
  const QList<TLogLine>& lines = log_->Lines();
  const int height = LineHeight();
  const int width = viewport()->width();
  const int x = kMargin - horizontalScrollBar()->value();
  bool wider = false;
  // Draws from the first shown line down until the viewport's bottom or the log's end; the last
  // row may be cut off.
  for (int line = FirstShownLine(), y = 0; line < lines.size() && y < viewport()->height();
       ++line, y += height) {
    const TLogLine& logLine = lines[line];
    if (Selected(line)) {
      painter.fillRect(0, y, width, height, palette().highlight());
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(ColourOf(logLine.Colour));
    }
    // The baseline is the row's top plus the font's ascent.
    painter.drawText(x, y + metrics.ascent(), logLine.Text);
    const int lineWidth = metrics.horizontalAdvance(logLine.Text);
    if (lineWidth > widest_) {
      widest_ = lineWidth;
      wider = true;
    }
  }
  // A line in sight is wider than any known: the sideways range grows once the painting is done.
  if (wider)
    QMetaObject::invokeMethod(
        this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
}

int TLogView::LineAt(int y) const {
  const int line = FirstShownLine() + y / LineHeight();
  // -1 above the view or below the last line, as for a click under a short log.
  return y < 0 || line >= LineCount() ? -1 : line;
}

bool TLogView::Selected(int line) const {
  return anchor_ >= 0 && line >= std::min(anchor_, current_) && line <= std::max(anchor_, current_);
}

void TLogView::Select(int line, bool extend) {
  if (line < 0) return;
  // Shift extends the selection from the kept anchor; without shift, or without an anchor, the
  // line becomes the new anchor.
  if (!extend || anchor_ < 0) anchor_ = line;
  current_ = line;
  viewport()->update();
}

void TLogView::SelectAll() {
  if (LineCount() == 0) return;
  anchor_ = 0;
  current_ = LineCount() - 1;
  viewport()->update();
}

QString TLogView::SelectedText() const {
  if (anchor_ < 0 || !log_) return QString();
  const QList<TLogLine>& lines = log_->Lines();
  QStringList texts;
  // Clamped to the log's last line, so a range past the end copies only existing lines.
  const int last = std::min<int>(std::max(anchor_, current_), static_cast<int>(lines.size()) - 1);
  for (int line = std::min(anchor_, current_); line <= last; ++line) texts << lines[line].Text;
  return texts.join(QLatin1Char('\n'));
}

void TLogView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (const QString text = SelectedText(); !text.isEmpty()) QApplication::clipboard()->setText(text);
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument) || event->key() == Qt::Key_Home) {
    // Plain Home and End also move to the log's ends, besides the platform's document keys.
    verticalScrollBar()->setValue(0);
  } else if (event->matches(QKeySequence::MoveToEndOfDocument) || event->key() == Qt::Key_End) {
    ScrollToEnd();
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void TLogView::mousePressEvent(QMouseEvent* event) {
  // Only the left button selects; other buttons go to the base class.
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  Select(LineAt(event->position().toPoint().y()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void TLogView::mouseMoveEvent(QMouseEvent* event) {
  if (!event->buttons().testFlag(Qt::LeftButton) || anchor_ < 0) return;
  const int y = event->position().toPoint().y();
  // Dragged past the top or the bottom: the view scrolls a line at a time.
  if (y < 0) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  } else if (y >= viewport()->height()) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  }
  const int clamped = std::clamp(y, 0, std::max(0, viewport()->height() - 1));
  const int line = LineAt(clamped);
  // Dragging below the last line selects through to the last line.
  Select(line < 0 ? LineCount() - 1 : line, true);
}

bool TLogView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const int line = LineAt(help->pos().y());
  const QString text = line >= 0 ? log_->Lines()[line].Text : QString();
  // A tooltip shows only for a line wider than the viewport, which is cut off there. Otherwise any
  // tip is hidden and the event ignored, though it is still reported as handled.
  if (!text.isEmpty() && kMargin + fontMetrics().horizontalAdvance(text) > viewport()->width()) {
    QToolTip::showText(help->globalPos(), text, viewport());
  } else {
    QToolTip::hideText();
    event->ignore();
  }
  return true;
}
