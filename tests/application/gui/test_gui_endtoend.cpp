// The program's windows together (offscreen), every dialog worked through its widgets: a set made in
// the editor with two folders and a password, backed up, then restored into a new folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <map>
#include <memory>

#include "BrowseForFolder.h"
#include "DialogWiring.h"
#include "GuiApp.h"
#include "ModalAnswerer.h"
#include "SetsFixture.h"
#include "UdlgBackUpSet.h"
#include "UdlgGetFolder.h"
#include "UdlgGetPassword.h"
#include "UfrmMain.h"
#include "uiDesktop.h"
#include "ui_UdlgBackUpSet.h"
#include "ui_UfrmMain.h"

namespace {

// Every file below `root`, by its path relative to it, with its content.
std::map<QString, QByteArray> Tree(const QString& root) {
  // Keys are paths relative to `root`, such as "Docs/letter.txt", so the source tree and the
  // restored tree can be compared by name even though they sit in different folders.
  std::map<QString, QByteArray> files;
  // QDir::Hidden takes in ".hidden" and Subdirectories takes in "2026/taxes.ods"; without either
  // flag the five-file count in the test would not hold.
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only compile in functions returning
    // void; a file that fails to open still gets an entry, with whatever readAll gives back, and
    // its content check fails later.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    files[QDir(root).relativeFilePath(path)] = file.readAll();
  }
  return files;
}

void Write(const QString& path, const QByteArray& data) {
  // Creates the parent folders first, e.g. "source/Docs/2026" for taxes.ods, since QFile does not
  // make them.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // In a void helper a failed ASSERT only leaves Write, not the test that called it.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

class EndToEnd : public ::testing::Test, public WithGuiApp, public SetsFixture {
 protected:
  // The suppression flag is written before Start, so the main window sees it when it is built;
  // FirstRunTip replaces this SetUp and skips both steps.
  void SetUp() override {
    // The first-run tip has a test of its own.
    dm->Registry().WriteBool("Tips", "SupressTips", true);
    Start();
  }
  // Start is separate from SetUp so FirstRunTip can queue its answer before the window exists.
  void Start() {
    TTrayIcon::SetAvailableForTest(true);
    // Every URL passed to the desktop handler is answered with true; TearDown sets it back to
    // nullptr.
    quorvel::ui::SetDesktopHandler([](const QUrl&) { return true; });
    window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
    editor = std::make_unique<TdlgBackUpSet>(*dm, window.get());
    // The wiring takes the window, the editor and the store by reference, so it is built last, and
    // TearDown destroys it first.
    wiring = std::make_unique<TDialogWiring>(*window, *editor, *dm);
    window->show();
  }
  void TearDown() override {
    wiring.reset();
    editor.reset();
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
    quorvel::ui::SetDesktopHandler(nullptr);
  }
  // Only row 0 is read, because each test here has at most one set.
  QString GridText(int column) {
    QAbstractItemModel* model = window->Form().MainGrid->model();
    return model->data(model->index(0, column)).toString();
  }
  // The status column is found by its header title rather than a fixed index; -1 means no such
  // title, which the test ASSERTs against.
  int StatusColumn() {
    QAbstractItemModel* model = window->Form().MainGrid->model();
    for (int c = 0; c < model->columnCount(); ++c) {
      if (model->headerData(c, Qt::Horizontal).toString() == "Status") return c;
    }
    return -1;
  }

  std::unique_ptr<TfrmMain> window;
  std::unique_ptr<TdlgBackUpSet> editor;
  std::unique_ptr<TDialogWiring> wiring;
  ModalAnswerer answers;
};

TEST_F(EndToEnd, ASetMadeInTheEditorIsBackedUpAndRestoredIdentically) {
  const QString docs = Path("source/Docs"), photos = Path("source/Photos");
  // Five files over two folders, with a nested folder, a dot file and an empty file, so a correct
  // round trip reports "Files Backed Up : 5" and "Files Restored : 5".
  Write(docs + "/letter.txt", "Dear reader,\n");
  Write(docs + "/2026/taxes.ods", QByteArray(70000, 'x') + "end");
  Write(docs + "/.hidden", "dot file");
  Write(photos + "/beach.jpg", QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(5000, '\x7f'));
  Write(photos + "/empty.txt", "");
  const QString destination = Path("usb");
  // A folder name with a space in it.
  const QString restored = Path("restored here");
  const QString password = "Pa55 word!";

  // New: the editor, filled page by page.
  answers.Then([&](QWidget* w) {
    // If another dialog comes up first, the cast gives null and the ASSERT ends the handler.
    auto* dlg = qobject_cast<TdlgBackUpSet*>(w);
    ASSERT_NE(dlg, nullptr);
    auto& f = dlg->Form();
    f.edtBackupName->setText("Family");
    f.btnNext->click();
    // Each SetNextBrowseFolder primes the answer for the browse that the next click opens: Button1
    // twice adds the two source folders, and btnBrowse picks the destination.
    SetNextBrowseFolder(docs);
    f.Button1->click();
    SetNextBrowseFolder(photos);
    f.Button1->click();
    f.btnNext->click();
    SetNextBrowseFolder(destination);
    f.btnBrowse->click();
    f.btnNext->click();
    f.btnNext->click();
    f.cbxEncryptionType->setCurrentIndex(1);
    f.edtPassword->setText(password);
    f.edtPasswordConfirm->setText(password);
    f.btnOK->click();
  });
  // Triggering alNew runs the editor modally; the queued handler fills it in and presses OK.
  window->Form().alNew->trigger();
  ASSERT_TRUE(answers.Done());
  // 1 is QDialog::Accepted; on failure the texts of the dialogs the answerer saw are printed.
  ASSERT_EQ(editor->result(), 1) << answers.Texts().join(" | ").toStdString();
  ASSERT_EQ(Main().RecordCount(), 1);
  EXPECT_EQ(GridText(1), "Family");

  // Backup.
  QDir().mkpath(destination);
  // The destination folder is created before the backup runs.
  window->Form().alBackup->trigger();
  const int status = StatusColumn();
  ASSERT_GE(status, 0);
  EXPECT_EQ(GridText(status), "Done : Files Backed Up : 5") << answers.Texts().join(" | ").toStdString();
  // The archive takes the set's name, "Family".
  ASSERT_TRUE(QFile::exists(destination + "/Family.zip"));

  // Restore into a new folder: the extract-to dialog, then the password prompt.
  answers.Then([&](QWidget* w) {
    auto* dlg = qobject_cast<TdlgGetFolder*>(w);
    ASSERT_NE(dlg, nullptr);
    // The folder dialog is the first modal shown, and it must name the archive just written.
    EXPECT_EQ(dlg->Source(), destination + "/Family.zip");
    dlg->findChild<QLineEdit*>("edtFolder")->setText(restored);
    dlg->findChild<QCheckBox*>("cbxOpenFolder")->setChecked(false);
    dlg->findChild<QPushButton*>("btnOK")->click();
  });
  int prompts = 0;
  // The password handler counts its calls because the number of prompts is not fixed; the test
  // only requires at least one.
  answers.Always([&](QWidget* w) {
    ++prompts;
    auto* dlg = qobject_cast<TdlgGetPassword*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->findChild<QLineEdit*>("edtPassword")->setText(password);
    dlg->findChild<QPushButton*>("btnOK")->click();
  });
  window->Form().alRestore->trigger();
  EXPECT_EQ(GridText(status), "Done : Files Restored : 5") << answers.Texts().join(" | ").toStdString();
  EXPECT_GE(prompts, 1);  // the archive is encrypted

  // Parent and sub folders are kept: each source folder comes back under its own name.
  const auto original = Tree(Path("source"));
  // Keys such as "Docs/letter.txt" must be found under `restored`, so each source folder has to
  // come back under its own name.
  const auto copy = Tree(restored);
  EXPECT_EQ(original.size(), 5u);
  EXPECT_EQ(copy.size(), original.size());
  for (const auto& [name, data] : original) {
    const auto it = copy.find(name);
    if (it == copy.end()) {
      ADD_FAILURE() << "not restored: " << name.toStdString();
    } else {
      EXPECT_EQ(it->second, data) << name.toStdString();
    }
  }
  // No dialog may come up beyond the answers queued above.
  EXPECT_EQ(answers.Unexpected(), 0) << answers.Texts().join(" | ").toStdString();
}

// Its SetUp does nothing, so the tip is not suppressed and Start is left to the test.
class FirstRunTip : public EndToEnd {
 protected:
  void SetUp() override {}
};

TEST_F(FirstRunTip, ClosingItDoesNotBringItBack) {
  int shown = 0;
  answers.Then([&](QWidget* tip) {
    ++shown;
    EXPECT_EQ(tip->windowTitle(), "Create A New Backup Set");
    tip->findChild<QPushButton*>("btnCancel")->click();
  });
  Start();
  window->activateWindow();
  // Waits up to 5000 ms for the tip's answer to run.
  ASSERT_TRUE(WaitUntil([&] { return answers.Done(); }, 5000)) << "the first-run tip was not shown";
  // Closing the tip hands the activation back to the main window; an editor closing does too.
  WaitUntil([] { return false; }, 300);
  // Reactivating the window twice, each followed by 300 ms of waiting, checks that activation does
  // not show the tip again; `shown` must stay 1.
  window->activateWindow();
  WaitUntil([] { return false; }, 300);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(answers.Unexpected(), 0);
}

}  // namespace
