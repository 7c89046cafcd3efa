// Message boxes with the modal results and button sets the application's dialogs are written
// against. The box's caption is the application's display name ("Quorvel").
//
// Test hook: once SetDialogsAnsweredByTest(true) was called, every box is still built and shown,
// but answers itself with its default button as soon as it is open, and its text goes to standard
// error as a line "Quorvel dialog: <text>". Only the build of the program that the tests drive
// calls it (the shipped program never does), so that a test can drive the program (for example a
// second start, which shows a box) without a person.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvel::ui {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, combinable.
enum TMsgDlgBtn : unsigned {
  mbYes = 0x01,
  mbNo = 0x02,
  mbOK = 0x04,
  mbCancel = 0x08,
  mbAbort = 0x10,
  mbRetry = 0x20,
  mbIgnore = 0x40,
};
using TMsgDlgButtons = unsigned;

// Modal results, with the numbers the dialogs agree on.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

// Shows a modal box and returns the modal result of the button pressed (mrCancel when the box is
// closed otherwise). The default button is OK, else Yes, else the first button of the set.
int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, QWidget* parent = nullptr);

// True when the test hook above answers the boxes.
bool DialogsAnsweredByTest();
void SetDialogsAnsweredByTest(bool answered);

// In-process test hooks. SetNextAnswer queues a modal result: the next MessageDlg returns it
// without showing a box. ShownMessages holds the text of every box asked for since the last
// ClearShownMessages, answered by a queued result or not.
void SetNextAnswer(int modalResult);
const QStringList& ShownMessages();
void ClearShownMessages();

}  // namespace quorvel::ui
