/*
 * Pure functions for the main window's start, exit and close choices and for its notification
 * texts, so they can be tested without a window.
 */
#include "MainShellRules.h"

bool StartHidden(const QStringList& arguments, bool startInBackground) {
  for (const QString& argument : arguments) {
    // Each argument is lowered before it is compared, so "SILENT" or "Silent" also start the
    // program hidden.
    if (argument.toLower() == QLatin1String("silent")) return true;
  }
  return startInBackground;
}

QString ScheduledExitText(int scheduledSets) {
  // Only exactly 1 takes the singular; 0 or a negative count reads "There are 0 scheduled
  // backups".
  const char* text = scheduledSets == 1
                         ? "There is %1 scheduled backup. Exiting the program will mean scheduled "
                           "backups will not run. Do you want to run in the background instead ?"
                         : "There are %1 scheduled backups. Exiting the program will mean scheduled "
                           "backups will not run. Do you want to run in the background instead ?";
  return QString::fromLatin1(text).arg(scheduledSets);
}

TExitStep DecideExit(bool hidden, int scheduledSets) {
  // A hidden window or no scheduled set exits at once; for example, a visible window with 2
  // scheduled sets asks the question.
  if (hidden || scheduledSets <= 0) return TExitStep::ExitNow;
  return TExitStep::AskScheduled;
}

TCloseStep DecideClose(bool busy, bool hidden, int scheduledSets) {
  // A running backup is asked about first, even when the window is hidden.
  if (busy) return TCloseStep::AskBusy;
  if (hidden || scheduledSets <= 0) return TCloseStep::SaveAndClose;
  return TCloseStep::AskScheduled;
}

QString TrayStandbyHint(const QString& title) {
  return QStringLiteral("%1 : Standby").arg(title);
}
QString TrayBusyHint(const QString& title) {
  return QStringLiteral("%1 : Performing Backup Now").arg(title);
}
QString TrayErrorHint(const QString& title) {
  return QStringLiteral("%1 : An error occured. Click icon for more information").arg(title);
}
QString BalloonTitle(const QString& title) {
  return QStringLiteral("%1 Running In Background").arg(title);
}
QString BalloonText(const QString& title) {
  return QStringLiteral("To open %1, click this icon or right click for more options").arg(title);
}
