// The main window's decisions without a window: the hidden start, and what Exit Completely and the
// close box do with the window visible or hidden and with sets scheduled or not.
#include <gtest/gtest.h>

#include "MainShellRules.h"

namespace {

TEST(StartHidden, SilentInAnyCaseOrThePreference) {
  const struct {
    QStringList arguments;
    bool option;
    bool hidden;
  } cases[] = {
      {{"/opt/quorvel/Quorvel"}, false, false},
      {{"/opt/quorvel/Quorvel", "silent"}, false, true},
      {{"/opt/quorvel/Quorvel", "SILENT"}, false, true},
      {{"/opt/quorvel/Quorvel", "--other", "SiLeNt"}, false, true},
      {{"silent"}, false, true},  // the program's own path counts as well
      {{"/opt/quorvel/Quorvel", "silently"}, false, false},
      {{"/opt/quorvel/Quorvel", "-silent"}, false, false},
      {{"/opt/quorvel/Quorvel"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(StartHidden(c.arguments, c.option), c.hidden);
  }
}

TEST(ScheduledExit, SingularAndPluralTexts) {
  EXPECT_EQ(ScheduledExitText(1).toStdString(),
            "There is 1 scheduled backup. Exiting the program will mean scheduled backups will not run. "
            "Do you want to run in the background instead ?");
  EXPECT_EQ(ScheduledExitText(3).toStdString(),
            "There are 3 scheduled backups. Exiting the program will mean scheduled backups will not run. "
            "Do you want to run in the background instead ?");
}

TEST(ScheduledExit, ExitAndCloseMatrix) {
  // Exit Completely: hidden ends at once whatever is scheduled; visible asks only with sets scheduled.
  EXPECT_EQ(DecideExit(true, 0), TExitStep::ExitNow);
  EXPECT_EQ(DecideExit(true, 5), TExitStep::ExitNow);
  EXPECT_EQ(DecideExit(false, 0), TExitStep::ExitNow);
  EXPECT_EQ(DecideExit(false, 1), TExitStep::AskScheduled);
  // Closing: busy always asks the busy question, hidden or not.
  EXPECT_EQ(DecideClose(true, false, 0), TCloseStep::AskBusy);
  EXPECT_EQ(DecideClose(true, true, 3), TCloseStep::AskBusy);
  EXPECT_EQ(DecideClose(false, true, 3), TCloseStep::SaveAndClose);
  EXPECT_EQ(DecideClose(false, false, 0), TCloseStep::SaveAndClose);
  EXPECT_EQ(DecideClose(false, false, 2), TCloseStep::AskScheduled);
}

TEST(TrayTexts, CarryTheTitle) {
  EXPECT_EQ(TrayStandbyHint("Quorvel").toStdString(), "Quorvel : Standby");
  EXPECT_EQ(TrayBusyHint("Quorvel").toStdString(), "Quorvel : Performing Backup Now");
  EXPECT_EQ(TrayErrorHint("Quorvel").toStdString(),
            "Quorvel : An error occured. Click icon for more information");
  EXPECT_EQ(BalloonTitle("Quorvel").toStdString(), "Quorvel Running In Background");
  EXPECT_EQ(BalloonText("Quorvel").toStdString(),
            "To open Quorvel, click this icon or right click for more options");
}

}  // namespace
