// The program's start-up: single-instance check, application settings, the data module, the main
// window and the backup-set editor in that order, then the event loop.
#pragma once

#include <QString>

// Runs the program; returns its exit code (0 also when another copy already runs, non-zero when
// start-up failed).
int RunQuorvel(int& argc, char** argv);

// The help file of the application ("Quorvel.CHM" until the main window names its full path).
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString& fileName);
