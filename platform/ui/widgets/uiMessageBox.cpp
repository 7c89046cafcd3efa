/*
 * Builds and runs the modal boxes behind MessageDlg, turning the button bits into Qt standard
 * buttons and the clicked button back into a modal result through one table. Before any box is
 * built, each call records its text in a list that keeps the newest 100, and if a test has queued
 * answers it returns the oldest of them without showing anything. The queued answers, the shown
 * texts and the self-answering flag are function-local statics shared by every call.
 */
#include "uiMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <cstdio>
#include <deque>
#include <utility>

namespace quorvel::ui {

namespace {

// One row per button: its flag bit, its Qt button and the result returned when it is clicked; the
// same table is read both ways.
struct ButtonMap {
  TMsgDlgBtn button;
  QMessageBox::StandardButton standard;
  int result;
};

// In the order the buttons are offered; also the order in which the default is chosen after
// OK and Yes.
constexpr std::array<ButtonMap, 7> kButtons{{
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
}};

// mtCustom, and any value outside the enumerators, gets no icon.
QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

std::deque<int>& NextAnswers() {
  static std::deque<int> answers;
  return answers;
}

QStringList& Shown() {
  static QStringList texts;
  return texts;
}

}  // namespace

void SetNextAnswer(int modalResult) {
  NextAnswers().push_back(modalResult);
}
const QStringList& ShownMessages() {
  return Shown();
}
void ClearShownMessages() {
  Shown().clear();
}

namespace {
bool& AnsweredByTest() {
  static bool answered = false;
  return answered;
}
}  // namespace

bool DialogsAnsweredByTest() {
  return AnsweredByTest();
}
void SetDialogsAnsweredByTest(bool answered) {
  AnsweredByTest() = answered;
}

int MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons, QWidget* parent) {
  // An empty set would leave a box with nothing to press, so it becomes a single OK.
  if (buttons == 0) buttons = mbOK;
  Shown().append(text);
  // The 101st text pushes out the oldest.
  if (Shown().size() > 100) Shown().removeFirst();
  // A queued answer is returned as it was queued, whatever the type or buttons, one per call in
  // first-in first-out order.
  if (!NextAnswers().empty()) {
    const int answer = NextAnswers().front();
    NextAnswers().pop_front();
    return answer;
  }
  QMessageBox box(IconOf(type), QApplication::applicationDisplayName(), text, QMessageBox::NoButton, parent);
  QMessageBox::StandardButton preferred = QMessageBox::NoButton;
  for (const ButtonMap& map : kButtons) {
    if (!(buttons & map.button)) continue;
    box.addButton(map.standard);
    // The first offered button in table order is the fallback default: for mbNo|mbCancel it is No.
    if (preferred == QMessageBox::NoButton) preferred = map.standard;
  }
  // OK wins over Yes: mbYes|mbNo|mbOK gets OK as default.
  if (buttons & mbOK) {
    preferred = QMessageBox::Ok;
  } else if (buttons & mbYes) {
    preferred = QMessageBox::Yes;
  }
  box.setDefaultButton(preferred);
  // Escape presses Cancel only when Cancel is offered.
  if (buttons & mbCancel) box.setEscapeButton(QMessageBox::Cancel);

  // The question takes the input as it opens, whatever had it just before (a menu that is closing, a
  // window the desktop kept active): its default button has the focus in the active window.
  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
  if (DialogsAnsweredByTest()) {
    std::fprintf(stderr, "Quorvel dialog: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    // The posted click runs once exec has started the box's event loop, pressing the default
    // button.
    QTimer::singleShot(0, &box, [&box, preferred] { box.button(preferred)->click(); });
  }
  box.exec();

  // A clicked button that matches no table row returns mrCancel.
  const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
  for (const ButtonMap& map : kButtons) {
    if (map.standard == clicked) return map.result;
  }
  return mrCancel;
}

}  // namespace quorvel::ui
