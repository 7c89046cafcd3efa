/*
 * Exercises TZipCommon's error reporting, cancel flag and progress events through Probe, a
 * subclass that logs every OnError call and counts timer pauses and resumes. DoError and
 * RaiseError run through a table of cancel states and handler behaviour. SetCancel, a missing
 * handler and a redirected cancel flag each get their own test. Separate tests check cutting of
 * long texts, rounding of progress percentages, that UiTurn comes before OnProgress, and that
 * exceptions from progress handlers are swallowed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "streams/plmStreamsMemory.h"
#include "zipcommon/plmBase.h"

namespace plm {
namespace {

// A component with a current entry and volume, a timer that counts its pauses, and a log of
// every OnError call.
class Probe : public TZipCommon {
 public:
  // The current entry and volume are set so that reports from SetCancel, which passes no file of
  // its own, can be checked against them. The OnError handler logs first and then calls onReport,
  // so a test can act from inside a report, for example by cancelling.
  Probe() {
    FCurrentFile = "docs/a.txt";
    FCurrentVolume = "/tmp/arc.zip";
    OnError = [this](TObject* sender, const std::string& file, const std::string& ext, const std::string& vol,
                     int code) {
      EXPECT_EQ(sender, this);
      reports.push_back({file, ext, vol, code});
      if (onReport) onReport(code);
    };
  }
  struct Report {
    std::string file, ext, vol;
    int code;
  };
  std::vector<Report> reports;
  std::function<void(int)> onReport;
  int pauses = 0, resumes = 0;

  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const auto& r : reports) c.push_back(r.code);
    return c;
  }

 protected:
  // Counted so tests can show that every pause is matched by a resume, even when RaiseError or the
  // handler throws.
  void PauseTimer() override { ++pauses; }
  void ResumeTimer() override { ++resumes; }
};

enum class Op { DoError, RaiseError };

// When cancelled beforehand, the requested code is swapped for 25443, and RaiseError then does not
// throw. Only DoError lets 25274 and 25275 through. A handler that cancels triggers a second
// report from SetCancel, so the log reads {25160, 25443}, and RaiseError no longer throws.
TEST(Reporting, RulesTable) {
  const struct {
    const char* what;
    Op op;
    int code;
    bool cancelledBefore;
    bool handlerCancels;  // the OnError handler calls SetCancel(true) on its first report
    std::vector<int> reported;
    int thrown;  // 0: nothing leaves
  } cases[] = {
      {"DoError reports the code", Op::DoError, 25136, false, false, {25136}, 0},
      {"DoError while cancelled: 25443", Op::DoError, 25136, true, false, {25443}, 0},
      {"DoError exempts 25274", Op::DoError, 25274, true, false, {25274}, 0},
      {"DoError exempts 25275", Op::DoError, 25275, true, false, {25275}, 0},
      {"RaiseError reports and throws", Op::RaiseError, 25160, false, false, {25160}, 25160},
      {"RaiseError while cancelled: 25443, no throw", Op::RaiseError, 25160, true, false, {25443}, 0},
      {"RaiseError has no 25274 exemption", Op::RaiseError, 25274, true, false, {25443}, 0},
      {"RaiseError whose handler cancels", Op::RaiseError, 25160, false, true, {25160, 25443}, 0},
      {"DoError whose handler cancels", Op::DoError, 25136, false, true, {25136, 25443}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Probe p;
    *p.CancelFlagPtr() = c.cancelledBefore;  // set as a handler's Cancel parameter would: no report
    ASSERT_TRUE(p.reports.empty());
    // SetCancel reports through OnError, which calls onReport again. Without this guard the
    // handler would cancel over and over without end.
    bool first = true;
    if (c.handlerCancels)
      p.onReport = [&](int) {
        if (first) {
          first = false;
          p.SetCancel(true);
        }
      };
    int thrown = 0;
    try {
      if (c.op == Op::DoError)
        p.DoError("f", "x", "v", c.code);
      else
        p.RaiseError("f", "x", "v", c.code);
    } catch (const E_RAISE& e) {
      thrown = e.Code();
      // The exception text is the message loaded for the code.
      EXPECT_EQ(std::string(e.what()), LoadStr(c.code));
    }
    EXPECT_EQ(p.Codes(), c.reported);
    EXPECT_EQ(thrown, c.thrown);
    // Every row reports at least once, so front() exists. The first report carries the arguments
    // passed in, not FCurrentFile.
    EXPECT_EQ(p.reports.front().file, "f");
    EXPECT_EQ(p.reports.front().ext, "x");
  }
}

// Setting true reports each time, even when the flag is already set. Setting false reports
// nothing.
TEST(Reporting, SetCancelReportsEveryTimeItIsSet) {
  Probe p;
  p.SetCancel(true);
  ASSERT_EQ(p.reports.size(), 1u);
  EXPECT_EQ(p.reports[0].code, 25443);
  EXPECT_EQ(p.reports[0].file, "docs/a.txt");
  EXPECT_EQ(p.reports[0].ext, "");
  EXPECT_EQ(p.reports[0].vol, "/tmp/arc.zip");
  EXPECT_TRUE(p.GetCancel());
  p.SetCancel(true);
  EXPECT_EQ(p.reports.size(), 2u);
  p.SetCancel(false);
  EXPECT_EQ(p.reports.size(), 2u);
  EXPECT_FALSE(p.GetCancel());
  EXPECT_FALSE(*p.CancelFlagPtr());
}

// With no handler, DoError is silent. RaiseError still throws unless the component is cancelled.
TEST(Reporting, NoHandler) {
  Probe p;
  p.OnError = nullptr;
  EXPECT_NO_THROW(p.DoError("f", "", "", 25136));
  EXPECT_THROW(p.RaiseError("f", "", "", 25136), E_RAISE);
  p.SetCancel(true);
  EXPECT_NO_THROW(p.RaiseError("f", "", "", 25136));
}

TEST(Reporting, CancelFlagPointerCanBeReaimed) {
  Probe p;
  bool shared = false;
  p.SetCancelFlagPtr(&shared);
  p.SetCancel(true);
  EXPECT_TRUE(shared);
  // SetCancel wrote only through the shared pointer, so the component's own flag was never
  // touched.
  p.SetCancelFlagPtr(nullptr);  // back to the component's own flag, which is still clear
  EXPECT_FALSE(p.GetCancel());
}

// Pause and resume happen only when OnElapsedTime is set. Each call adds one to both counters,
// whether it ends normally, by E_RAISE, or by the handler's exception.
TEST(Reporting, TimerPausedOnlyWithElapsedTimeHandler) {
  Probe p;
  p.DoError("f", "", "", 25136);
  EXPECT_EQ(p.pauses, 0);
  p.OnElapsedTime = [](TObject*, float) {};
  p.DoError("f", "", "", 25136);
  EXPECT_EQ(p.pauses, 1);
  EXPECT_EQ(p.resumes, 1);
  EXPECT_THROW(p.RaiseError("f", "", "", 25160), E_RAISE);
  EXPECT_EQ(p.resumes, 2);
  p.onReport = [](int) { throw std::runtime_error("handler"); };
  EXPECT_THROW(p.DoError("f", "", "", 25136), std::runtime_error);
  EXPECT_EQ(p.pauses, 3);
  EXPECT_EQ(p.resumes, 3);
}

TEST(Reporting, LongTextsAreCut) {
  Probe p;
  std::string longText(300, 'e');
  // Cutting to 255 bytes would split the two-byte é, so vol is cut to 254 bytes instead.
  std::string utf8 = std::string(254, 'a') + "\xC3\xA9" + "tail";  // an é across byte 255
  p.DoError("f", longText, utf8, 25136);
  EXPECT_EQ(p.reports[0].ext.size(), 255u);
  EXPECT_EQ(p.reports[0].vol, std::string(254, 'a'));
  EXPECT_EQ(ShortString("short"), "short");
}

// The byFile value is done/ItemTotal, and the byArchive value is (total - ArchiveBytesLeft)/total,
// both with halves rounded to even. For example, 0.5 gives 0 and 1.5 gives 2, while (200-150)/200
// gives 25.
TEST(Progress, DoProgressPercentagesAndUiTurn) {
  Probe p;
  std::vector<std::string> order;
  p.UiTurn = [&] { order.push_back("ui"); };
  std::vector<std::pair<int, int>> seen;
  p.OnProgress = [&](TObject* sender, uint8_t byFile, uint8_t byArchive) {
    EXPECT_EQ(sender, &p);
    order.push_back("progress");
    seen.push_back({byFile, byArchive});
  };
  p.ArchiveBytesLeft = 150;
  p.DoProgress(1, 200, 200);  // 0.5 -> 0, 25% of the run
  p.ArchiveBytesLeft = 197;
  p.DoProgress(3, 200, 200);  // 1.5 -> 2, 1.5 -> 2
  // Zero totals give 0 and 0 and do not divide by zero.
  p.DoProgress(5, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 25}, {2, 2}, {0, 0}}));
  EXPECT_EQ(order, (std::vector<std::string>{"ui", "progress", "ui", "progress", "ui", "progress"}));
  EXPECT_EQ(p.LastByFile, 0);

  // A handler that throws does not end the run.
  p.OnProgress = [](TObject*, uint8_t, uint8_t) { throw std::runtime_error("boom"); };
  EXPECT_NO_THROW(p.DoProgress(1, 1, 1));
  // LastByFile is stored even though the handler threw, because 1/1 gives 100.
  EXPECT_EQ(p.LastByFile, 100);
}

// File progress is position/ItemTotal, so 250/1000 gives 25. Run progress is (RunTotal -
// ArchiveBytesLeft)/RunTotal, so (4000-3000)/4000 gives 25, and after ArchiveBytesLeft becomes
// 1000, (4000-1000)/4000 gives 75.
TEST(Progress, StreamAndTemporaryFileProgress) {
  Probe p;
  int uiTurns = 0;
  p.UiTurn = [&] { ++uiTurns; };
  TMemoryStream32 stream;
  const std::string data(1000, 'd');
  stream.Write(data.data(), 1000);
  stream.SetPosition(250);
  p.ItemTotal = 1000;
  p.RunTotal = 4000;
  p.ArchiveBytesLeft = 3000;

  // UiTurn does not run either.
  p.StreamProgress(stream);  // no OnProgress: nothing at all
  EXPECT_EQ(uiTurns, 0);
  std::vector<std::pair<int, int>> progress, tmp;
  p.OnProgress = [&](TObject*, uint8_t f, uint8_t a) { progress.push_back({f, a}); };
  p.StreamProgress(stream);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{25, 25}}));

  // UiTurn still runs here, unlike the StreamProgress call with no handler.
  p.DoTmpFileProgress(stream);  // no OnTmpFileProgress: nothing
  EXPECT_EQ(uiTurns, 1);
  p.OnTmpFileProgress = [&](TObject* sender, uint8_t f, uint8_t a) {
    EXPECT_EQ(sender, &p);
    tmp.push_back({f, a});
  };
  p.ArchiveBytesLeft = 1000;
  p.DoTmpFileProgress(stream);
  EXPECT_EQ(tmp, (std::vector<std::pair<int, int>>{{25, 75}}));
  EXPECT_EQ(progress.size(), 1u);  // OnProgress is not called for the temporary copy
  EXPECT_EQ(uiTurns, 2);
  p.OnTmpFileProgress = [](TObject*, uint8_t, uint8_t) { throw std::runtime_error("boom"); };
  EXPECT_NO_THROW(p.DoTmpFileProgress(stream));
}

}  // namespace
}  // namespace plm
