// Test hook of the real program: when the tests answer the dialogs (QUORVEL_TEST_ANSWER_DIALOGS=1),
// each line on standard input names an action of the main window ("alRunInBackground") that is then
// triggered, as a click would, so that a test drives the built program under a real X server.
#pragma once

class QMainWindow;

void InstallTestControl(QMainWindow& window);
