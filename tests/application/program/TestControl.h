// The control of the build of the program that the tests drive (never part of the shipped
// program): when its environment asks for it (QUORVEL_TEST_ANSWER_DIALOGS=1), every message box
// answers itself with its default button, and each line on standard input names an action of the
// main window ("alRunInBackground") or one of its buttons ("btnAbort") that is then triggered, as a
// click would, so that a test drives the program under a real X server; the line "state" has the
// program say whether a run is busy and which modal window is open, and "closemodal" closes that
// window.
#pragma once

class QMainWindow;

// Whether the environment asks for the control; when it does, the message boxes answer
// themselves from then on (the first boxes come before the main window exists).
bool TestControlAsked();
// Triggers the actions named on standard input.
void InstallTestControl(QMainWindow& window);
