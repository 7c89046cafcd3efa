// Edit on a set with a password while the secret store keeps the editor waiting (a hung keyring, a
// slow wallet), with the program's windows together (offscreen): the wait shows a window with
// Cancel that keeps the main window from taking input, and the editor works on the set it loaded,
// whatever happens to the grid meanwhile.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "BackupSetTableModel.h"
#include "BrowseForFolder.h"
#include "DialogWiring.h"
#include "GuiApp.h"
#include "SetsFixture.h"
#include "UdlgBackUpSet.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "ui_UdlgBackUpSet.h"
#include "ui_UfrmMain.h"

namespace {

QStringList& Warnings() {
  static QStringList warnings;
  return warnings;
}

void KeepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) Warnings() << text;
}

class EditorWait : public ::testing::Test, public WithGuiApp, public SetsFixture {
 public:
  void SetUp() override {
    dm->Registry().WriteBool("Tips", "SupressTips", true);
    alpha = AddSet("Alpha");
    Edit(alpha, "EncryptionTypeID", 1);
    Edit(alpha, "EncryptionPassword", "alpha-pass");
    beta = AddSet("Beta");
    TTrayIcon::SetAvailableForTest(true);
    quorvel::ui::SetDesktopHandler([](const QUrl&) { return true; });
    window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
    editor = std::make_unique<TdlgBackUpSet>(*dm, window.get());
    wiring = std::make_unique<TDialogWiring>(*window, *editor, *dm);
    window->show();
    secrets.SetAnswerTime(std::chrono::seconds(30));
    Warnings().clear();
    previousHandler = qInstallMessageHandler(KeepWarnings);
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    wiring.reset();
    editor.reset();
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
    quorvel::ui::SetDesktopHandler(nullptr);
  }

  // Where the user clicks: a set's row in the grid, or a tool button, in the main window.
  QPoint RowPoint(int id) {
    const QString name = id == alpha ? "Alpha" : id == beta ? "Beta" : "Gamma";
    QTableView* grid = window->Form().MainGrid;
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
      const QModelIndex index = grid->model()->index(row, TBackupSetTableModel::colName);
      if (index.data().toString() == name) {
        return grid->viewport()->mapTo(window.get(), grid->visualRect(index).center());
      }
    }
    ADD_FAILURE() << "no row for " << name.toStdString();
    return {};
  }
  QPoint ButtonPoint(QAction* action) {
    QWidget* button = window->Form().ToolBar1->widgetForAction(action);
    return button->mapTo(window.get(), button->rect().center());
  }
  void Click(QPoint at) { QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at); }
  void DoubleClick(QPoint at) { QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, at); }
  QDialog* WaitWindow() { return window->findChild<QDialog*>("dlgSecretWait"); }

  // Edit by a double click on the set's row; while the editor waits for the password, `during`
  // runs, and the store answers shortly after. The editor, once open, gets a new password and OK
  // (at once when it is `expected` to open, else only when it stays open for 2 s: the fault whose
  // OK shows where it lands). Message boxes are answered with their first button, their texts kept.
  void EditWhileWaiting(int id, const std::function<void()>& during, bool expected) {
    Click(RowPoint(id));
    secrets.hang = true;
    bool acted = false, answered = false, done = false;
    QElapsedTimer sinceAnswer;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        said << box->text();
        box->buttons().constFirst()->click();
        return;
      }
      // Each action runs from a timer of its own: the driver's timer does not fire again until its
      // handler returns, and an action may open a window that the driver has to answer.
      if (!acted && !secrets.unanswered.empty()) {
        acted = true;
        QTimer::singleShot(0, &driver, during);
        QTimer::singleShot(50, &driver, [&] {
          secrets.hang = false;
          secrets.AnswerHeld();
          answered = true;
          sinceAnswer.start();
        });
        return;
      }
      if (!answered) return;
      // An editor loop left behind by a fault (its window hidden): ended, so that the test ends.
      if (sinceAnswer.elapsed() > 8000) {
        if (!editor->isVisible()) editor->show();
        return editor->done(QDialog::Rejected);
      }
      if (done || modal != editor.get() || !editor->isVisible()) return;
      if (!expected && sinceAnswer.elapsed() < 2000) return;
      done = true;
      openedOn = editor->Form().edtBackupName->text();
      editor->Form().edtPassword->setText("new-alpha");
      editor->Form().edtPasswordConfirm->setText("new-alpha");
      QTimer::singleShot(0, &driver, [this] { editor->Form().btnOK->click(); });
    });
    driver.start();
    DoubleClick(RowPoint(id));
    driver.stop();
    secrets.hang = false;
    secrets.AnswerHeld();
  }

  // Opens the editor on a set and cancels it; the name it showed, or empty when it did not open.
  QString OpenAndCancel(int id) {
    QString name;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (QApplication::activeModalWidget() != editor.get() || !editor->isVisible()) return;
      name = editor->Form().edtBackupName->text();
      editor->Form().btnCancel->click();
    });
    driver.start();
    Click(RowPoint(id));
    DoubleClick(RowPoint(id));
    driver.stop();
    return name;
  }

  QString Password(int id) {
    QString password, error;
    dm->ReadSetPassword(id, password, error);
    return password;
  }
  QVariant Stored(int id, const char* field) {
    if (!Main().Locate("ID", id)) return QVariant();
    return Main().Value(field);
  }

  int alpha = 0, beta = 0;
  std::unique_ptr<TfrmMain> window;
  std::unique_ptr<TdlgBackUpSet> editor;
  std::unique_ptr<TDialogWiring> wiring;
  QtMessageHandler previousHandler = nullptr;
  QStringList said;
  QString openedOn;
};

struct WaitCase {
  const char* name;
  std::function<void(EditorWait& t)> during;
  bool opens;        // the editor opens on Alpha; otherwise it does not (and says why, when `says`)
  const char* says;  // a message box it shows, or none
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class EditorWaits : public EditorWait, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(EditorWaits, AndTheEditLandsOnlyOnTheSetItLoaded) {
  const WaitCase& c = GetParam();
  EditWhileWaiting(
      alpha, [&] { c.during(*this); }, c.opens);

  // The other set is as it was: its name, no password for it, its archive not enciphered.
  EXPECT_EQ(Stored(beta, "Name").toString(), "Beta");
  EXPECT_EQ(Stored(beta, "EncryptionTypeID").toInt(), 0);
  EXPECT_TRUE(Password(beta).isEmpty());
  if (c.opens) {
    EXPECT_EQ(openedOn, "Alpha");
    EXPECT_EQ(Password(alpha), "new-alpha");
    EXPECT_EQ(Stored(alpha, "Name").toString(), "Alpha");
  } else {
    EXPECT_TRUE(openedOn.isEmpty()) << openedOn.toStdString();
  }
  EXPECT_EQ(said.join(" | "), QString::fromLatin1(c.says));
  EXPECT_FALSE(Warnings().join('\n').contains("Recursive call")) << Warnings().join('\n').toStdString();
  // The editor opens again, on the set asked for.
  EXPECT_EQ(OpenAndCancel(beta), "Beta");
}

INSTANTIATE_TEST_SUITE_P(
    During, EditorWaits,
    ::testing::Values(
        WaitCase{"AnotherSetChosenInTheGrid", [](EditorWait& t) { t.Click(t.RowPoint(t.beta)); }, true, ""},
        WaitCase{"DeleteClicked", [](EditorWait& t) { t.Click(t.ButtonPoint(t.window->Form().alDelete)); },
                 true, ""},
        WaitCase{"EditAskedForAgain", [](EditorWait& t) { t.DoubleClick(t.RowPoint(t.alpha)); }, true, ""},
        // Edit triggered by other means than the window's input (no modal window stops those).
        WaitCase{"EditTriggeredAgain", [](EditorWait& t) { t.window->Form().alEdit->trigger(); }, true, ""},
        // The program itself moves the cursor, or deletes the set: the editor keeps to its set.
        WaitCase{"TheCursorMovedElsewhere", [](EditorWait& t) { t.Main().Locate("ID", t.beta); }, true, ""},
        WaitCase{"TheSetDeleted",
                 [](EditorWait& t) {
                   t.secrets.hang = false;
                   t.secrets.AnswerHeld();
                   t.Main().Locate("ID", t.alpha);
                   t.Main().Delete();
                 },
                 false, "This backup set no longer exists: it was deleted while it was open."},
        // Cancel in the wait's window: the editor does not open, and the answer that comes after is
        // dropped.
        WaitCase{"WaitCancelled",
                 [](EditorWait& t) {
                   QDialog* wait = t.WaitWindow();
                   ASSERT_NE(wait, nullptr) << "no window shows the wait";
                   EXPECT_TRUE(wait->isVisible());
                   EXPECT_EQ(QApplication::activeModalWidget(), wait);
                   wait->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                 },
                 false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Drives the program's windows from its event loop: each poll takes the next step once its window
// is up (the editor, the wait's window, a message box), and the step acts from a timer of its own.
class Steps {
 public:
  using TStep = std::function<bool()>;  // true once it acted
  explicit Steps(std::vector<TStep> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (next_ < steps_.size() && steps_[next_]()) ++next_;
    });
    timer_.start();
  }
  bool Done() const { return next_ == steps_.size(); }

 private:
  std::vector<TStep> steps_;
  size_t next_ = 0;
  QTimer timer_;
};

class EditorGivenUp : public EditorWait {
 public:
  // Once the editor is up: `fill` fills it in, and it is given OK while the store hangs.
  Steps::TStep OkWhileTheStoreHangs(std::function<void(Ui::TdlgBackUpSet& f)> fill) {
    return [this, fill] {
      if (!EditorUp()) return false;
      fill(editor->Form());
      secrets.hang = true;
      Later([this] { editor->Form().btnOK->click(); });
      return true;
    };
  }
  Steps::TStep CancelTheWait() {
    return [this] {
      QWidget* wait = QApplication::activeModalWidget();
      if (!wait || wait->objectName() != "dlgSecretWait") return false;
      Later([wait] { wait->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click(); });
      return true;
    };
  }
  Steps::TStep AnswerTheMessage() {
    return [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return false;
      said << box->text();
      Later([box] { box->buttons().constFirst()->click(); });
      return true;
    };
  }
  // Once the editor is up: `look` sees it, and it is cancelled.
  Steps::TStep CancelTheEditor(std::function<void(Ui::TdlgBackUpSet& f)> look = nullptr) {
    return [this, look] {
      if (!EditorUp()) return false;
      if (look) look(editor->Form());
      Later([this] { editor->Form().btnCancel->click(); });
      return true;
    };
  }
  static constexpr const char* kNotSaved =
      "The password was not saved: the wait for the secret store was cancelled.";

 private:
  bool EditorUp() { return QApplication::activeModalWidget() == editor.get() && editor->isVisible(); }
  void Later(std::function<void()> action) { QTimer::singleShot(0, window.get(), std::move(action)); }
};

void NewPassword(Ui::TdlgBackUpSet& f, const QString& password) {
  f.edtPassword->setText(password);
  f.edtPasswordConfirm->setText(password);
}

}  // namespace

// Two editors in a row, each given up while the store waits for its unlock prompt: Alpha's new
// password is cancelled in the wait's window and the editor cancelled, then Gamma's editor is given
// up while it waits behind. Once the store answers everything, both sets hold the passwords they had,
// and Alpha's editor shows its own.
TEST_F(EditorGivenUp, TwoEditorsInARowLeaveBothPasswordsAsTheyWere) {
  const int gamma = AddSet("Gamma");
  Edit(gamma, "EncryptionTypeID", 1);
  Edit(gamma, "EncryptionPassword", "gamma-pass");
  window->GridModel().Refresh();
  {
    Steps steps({OkWhileTheStoreHangs([](Ui::TdlgBackUpSet& f) { NewPassword(f, "new-alpha"); }),
                 CancelTheWait(), AnswerTheMessage(), CancelTheEditor()});
    Click(RowPoint(alpha));
    DoubleClick(RowPoint(alpha));
    EXPECT_TRUE(steps.Done());
  }
  EXPECT_EQ(said.join(" | "), kNotSaved);
  {
    Steps steps({CancelTheWait()});
    Click(RowPoint(gamma));
    DoubleClick(RowPoint(gamma));
    EXPECT_TRUE(steps.Done());
  }
  secrets.hang = false;
  secrets.AnswerHeld();  // the store unlocked: it carries out everything it was asked
  EXPECT_EQ(Password(alpha), "alpha-pass");
  EXPECT_EQ(Password(gamma), "gamma-pass");
  EXPECT_EQ(secrets.secrets.size(), 2u);
  QString shown;
  {
    Steps steps({CancelTheEditor([&](Ui::TdlgBackUpSet& f) { shown = f.edtPassword->text(); })});
    Click(RowPoint(alpha));
    DoubleClick(RowPoint(alpha));
    EXPECT_TRUE(steps.Done());
  }
  EXPECT_EQ(shown, "alpha-pass");
}

// A new set, a folder added to it, whose password the user stops waiting for and which is then
// cancelled: once the store answers, neither the set nor a password of it is left.
TEST_F(EditorGivenUp, ANewSetLeavesNothingBehind) {
  Steps steps({OkWhileTheStoreHangs([this](Ui::TdlgBackUpSet& f) {
                 f.edtBackupName->setText("Delta");
                 SetNextBrowseFolder(Path("delta"));
                 f.Button1->click();
                 f.edtBackupFolder->setText("/srv/delta/");
                 f.cbxEncryptionType->setCurrentIndex(1);
                 NewPassword(f, "delta-pass");
               }),
               CancelTheWait(), AnswerTheMessage(), CancelTheEditor()});
  Click(ButtonPoint(window->Form().alNew));
  EXPECT_TRUE(steps.Done());
  secrets.hang = false;
  secrets.AnswerHeld();
  EXPECT_EQ(said.join(" | "), kNotSaved);
  QStringList names;
  for (const QVariantList& row : Main().ReadRows({"Name"})) names << row[0].toString();
  names.sort();
  EXPECT_EQ(names.join(","), "Alpha,Beta");
  EXPECT_EQ(secrets.secrets.size(), 1u);  // Alpha's alone
}
