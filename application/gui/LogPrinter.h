// Printing a run log: its lines laid out on pages (1 inch margins, Tahoma 8 pt, each line in its
// colour, a line too long for the page wrapped, the page number at the foot 0.5 inch from the
// edge) and painted on the printer beside the window's thread, since a log of tens of thousands of
// lines makes hundreds of pages. A window of progress with Cancel shows meanwhile.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "LogLine.h"

class QPrinter;
class QProgressDialog;
class QWidget;

// What a print has done so far, and the request to stop it.
struct TLogPrintProgress {
  std::atomic<int> Lines{0};  // lines printed
  std::atomic<int> Pages{0};  // pages begun
  std::atomic<bool> Cancel{false};
};

// Lays the lines out and prints them on the printer, from any thread; False when it was cancelled
// (the printer's job is aborted) or the printer failed.
bool PrintLogLines(QPrinter& printer, const QList<TLogLine>& lines, TLogPrintProgress& progress);

// One print of a log beside the window's thread, with its window of progress.
class TLogPrintJob : public QObject {
 public:
  // Starts printing; the printer is the job's from now on.
  TLogPrintJob(std::unique_ptr<QPrinter> printer, QList<TLogLine> lines, QWidget* progressParent);
  // A print still going on is cancelled and waited for.
  ~TLogPrintJob() override;

  bool Done() const { return done_; }
  void Cancel() { progress_.Cancel = true; }
  // The print ended (on the window's thread): printed, cancelled, or failed.
  enum class TEnd { Printed, Cancelled, Failed };
  std::function<void(TEnd)> OnEnd;

 private:
  void Follow();

  TLogPrintProgress progress_;
  int lineCount_ = 0;
  std::future<bool> printed_;
  QPointer<QProgressDialog> window_;
  QTimer follow_;
  bool done_ = false;
};
