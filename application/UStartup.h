// The program's start-up: single-instance check, application settings, the data module, the main
// window and the backup-set editor in that order, then the event loop.
#pragma once

#include <QString>
#include <functional>

class QMainWindow;

// Runs the program; returns its exit code (0 also when another copy already runs, non-zero when
// start-up failed). beforeStart, when given, sees the main window once everything is made and
// before it starts: the build of the program that the tests drive installs its control there.
int RunQuorvel(int& argc, char** argv, const std::function<void(QMainWindow&)>& beforeStart = {});

// The help file of the application ("Quorvel.CHM" until the main window names its full path).
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString& fileName);
