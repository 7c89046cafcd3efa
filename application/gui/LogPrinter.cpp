/*
 * Prints run-log lines page by page on a QPrinter, on a worker thread, under a non-modal progress
 * window. PrintLogLines drives TPager, which wraps each line to the body's width, turns pages and
 * stamps page numbers. Both threads share one TLogPrintProgress through atomics. TLogPrintJob
 * starts the print with std::async, polls it every 50 ms with a timer on the window's thread, and
 * calls OnEnd once the future is ready.
 */
#include "LogPrinter.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QTextLayout>
#include <QTextOption>
#include <chrono>

namespace {

// The page's geometry in the printer's pixels.
struct TPageFrame {
  QRectF Page;    // the whole sheet
  QRectF Body;    // within 1 inch margins
  QRectF Footer;  // the line whose foot lies 0.5 inch above the sheet's bottom edge
};

// inch is the printer's resolution in dots per inch. At 600 dpi the body is inset 600 pixels on
// each side, and the footer's bottom sits 300 pixels above the sheet's bottom edge.
TPageFrame FrameOf(const QPrinter& printer, qreal lineHeight) {
  const qreal inch = printer.resolution();
  TPageFrame frame;
  frame.Page = QRectF(printer.pageLayout().fullRectPixels(printer.resolution()));
  frame.Body = frame.Page.adjusted(inch, inch, -inch, -inch);
  frame.Footer =
      QRectF(frame.Body.left(), frame.Page.bottom() - inch / 2 - lineHeight, frame.Body.width(), lineHeight);
  return frame;
}

class TPager {
 public:
  TPager(QPrinter& printer, QPainter& painter, const QFont& font, TLogPrintProgress& progress)
      : printer_(printer),
        painter_(painter),
        font_(font),
        progress_(progress),
        frame_(FrameOf(printer, QFontMetricsF(font, &printer).height())),
        y_(frame_.Body.top()) {
    // Page 1 counts as begun as soon as the pager exists, since painter.begin has already opened
    // it.
    progress_.Pages = 1;
  }

  // Lays the line out across the body's width and draws it, turning the page where it is full.
  bool Print(const TLogLine& line) {
    QTextLayout layout(line.Text, font_, &printer_);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // a path longer than the page too
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
      row.setLineWidth(frame_.Body.width());
    layout.endLayout();
    const QColor colour(line.Colour.Red, line.Colour.Green, line.Colour.Blue);
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine row = layout.lineAt(i);
      // Turns the page only when this row would cross the body's bottom and the page already holds
      // something. A row taller than the whole body is then drawn anyway instead of turning empty
      // page after empty page.
      if (y_ + row.height() > frame_.Body.bottom() && y_ > frame_.Body.top() && !NextPage()) return false;
      painter_.setPen(colour);  // the page number before it is black
      // row.y() is the row's offset within the layout; subtracting it puts each row at the running
      // y_.
      row.draw(&painter_, QPointF(frame_.Body.left(), y_ - row.y()));
      y_ += row.height();
    }
    return true;
  }
  void Finish() { PageNumber(); }

 private:
  bool NextPage() {
    // The number goes on the page being left, before newPage; a failed newPage makes Print return
    // false and stops the print.
    PageNumber();
    if (!printer_.newPage()) return false;
    ++page_;
    progress_.Pages = page_;
    y_ = frame_.Body.top();
    return true;
  }
  void PageNumber() {
    painter_.setPen(Qt::black);
    painter_.drawText(frame_.Footer, Qt::AlignRight | Qt::AlignBottom, QString::number(page_));
  }

  QPrinter& printer_;
  QPainter& painter_;
  const QFont& font_;
  TLogPrintProgress& progress_;
  const TPageFrame frame_;
  qreal y_;
  int page_ = 1;
};

}  // namespace

bool PrintLogLines(QPrinter& printer, const QList<TLogLine>& lines, TLogPrintProgress& progress) {
  // Full-page mode puts the painter's origin at the sheet's corner, which matches the
  // fullRectPixels geometry of FrameOf.
  printer.setFullPage(true);
  printer.setDocName(QStringLiteral("Backup/ Restore Log"));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The font is built for the printer's paint device, so its metrics come out in the printer's
  // pixels.
  const QFont font(QFont(QStringLiteral("Tahoma"), 8), &printer);
  painter.setFont(font);
  TPager pager(printer, painter, font, progress);
  bool printed = true;
  for (const TLogLine& line : lines) {
    if (progress.Cancel || !pager.Print(line)) {
      printed = false;
      break;
    }
    ++progress.Lines;
  }
  // Only a complete print stamps the last page's number; an incomplete one is aborted instead.
  if (printed) pager.Finish();
  if (!printed) printer.abort();
  painter.end();
  // Read after end(), so an error the printer reports when the painter finishes counts as a
  // failure.
  const bool failed = printer.printerState() == QPrinter::Error;
  // A file printed only in part is not left behind as if it were the log.
  if ((!printed || failed) && printer.outputFormat() == QPrinter::PdfFormat &&
      !printer.outputFileName().isEmpty())
    QFile::remove(printer.outputFileName());
  return printed && !failed;
}

TLogPrintJob::TLogPrintJob(std::unique_ptr<QPrinter> printer, QList<TLogLine> lines, QWidget* progressParent)
    : lineCount_(static_cast<int>(lines.size())) {
  auto* window = new QProgressDialog(QStringLiteral("Printing the log ..."), QStringLiteral("Cancel"), 0,
                                     std::max(1, lineCount_), progressParent);
  window->setWindowTitle(QStringLiteral("Print Log"));
  window->setWindowModality(Qt::NonModal);
  window->setAutoClose(false);
  window->setAutoReset(false);
  window->setMinimumDuration(0);
  connect(window, &QProgressDialog::canceled, this, [this] { Cancel(); });
  window_ = window;
  window->show();
  printed_ = std::async(std::launch::async,
                        [this, printer = std::move(printer), lines = std::move(lines)]() mutable {
                          const bool printed = PrintLogLines(*printer, lines, progress_);
                          printer.reset();  // let go of on the thread that used it
                          return printed;
                        });
  follow_.setInterval(50);
  connect(&follow_, &QTimer::timeout, this, &TLogPrintJob::Follow);
  follow_.start();
}

TLogPrintJob::~TLogPrintJob() {
  Cancel();
  // Waits for the worker before the members it writes to, progress_ among them, are destroyed.
  if (printed_.valid()) printed_.wait();
  delete window_;
}

void TLogPrintJob::Follow() {
  if (window_ && window_->wasCanceled()) Cancel();
  if (window_) {
    window_->setValue(progress_.Lines);
    window_->setLabelText(QStringLiteral("Printing the log : page %1").arg(progress_.Pages.load()));
  }
  // A zero wait, so the timer's tick never blocks the window's thread while the print goes on.
  if (printed_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  follow_.stop();
  done_ = true;
  const bool printed = printed_.get();
  // window_ is a QPointer, so it reads null once the window is deleted, and the destructor's
  // delete then does nothing.
  if (window_) window_->deleteLater();
  // A print that did not finish with Cancel set counts as cancelled, even when the printer also
  // failed; any other unfinished print counts as failed.
  const TEnd end = printed ? TEnd::Printed : progress_.Cancel ? TEnd::Cancelled : TEnd::Failed;
  if (OnEnd) OnEnd(end);
}
