// The backup-set editor driven through its widgets (offscreen): a new set filled page by page, the
// checks with their texts and pages, the file list, Cancel, and schedules that keep running.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QtTest/QTest>
#include <chrono>
#include <memory>

#include "BrowseForFolder.h"
#include "FakeClock.h"
#include "FakeSecretStore.h"
#include "GuiApp.h"
#include "ModalAnswerer.h"
#include "TempFolder.h"
#include "UdlgBackUpSet.h"
#include "UdmodMain.h"
#include "ui_UdlgBackUpSet.h"

namespace {

// Key events bring in Qt's list of input devices; made before the tests' application object, it
// is also released after it at exit (in the other order the application's keyboard fails then).
const bool kInputDevicesFirst = (QInputDevice::devices(), true);

using Page = TdlgBackUpSet::TPage;

class Editor : public WithGuiApp, public ::testing::Test {
 public:
  void SetUp() override {
    clock.Set("2026-05-12 10:00");  // a Tuesday
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{Path("appdata"), Path("Quorvel.conf"), &secrets, &clock});
    ASSERT_TRUE(dm->DataModuleCreate());
    dlg = std::make_unique<TdlgBackUpSet>(*dm);
  }
  void TearDown() override {
    dlg->hide();
    EXPECT_EQ(answers.Unexpected(), 0) << answers.Texts().join(" | ").toStdString();
    EXPECT_TRUE(answers.Done()) << "a dialog the test expected was not shown";
  }

  QString Path(const char* name) const { return QString::fromStdString((tmp.Path() / name).string()); }
  TStoreTable& Main() { return dm->tblBackupSetMain; }
  Ui::TdlgBackUpSet& F() { return dlg->Form(); }

  // As the main window's New and Edit do.
  void OpenNew() {
    Main().Append();
    dlg->SetTabsVisible(true);
    dlg->SelectPage(Page::tpName);
    dlg->show();
  }
  void OpenEdit(int id) {
    ASSERT_TRUE(Main().Locate("ID", id));
    dlg->SetTabsVisible(true);
    dlg->show();
  }
  void Click(QPushButton* button) {
    button->click();
    QApplication::processEvents();
  }
  // Runs a click that opens modal windows, and waits until the queued answers are used.
  void ClickAndAnswer(QPushButton* button) {
    button->click();
    WaitUntil([&] { return answers.Done(); }, 5000);
  }
  void AddFolder(const QString& folder) {
    SetNextBrowseFolder(folder);
    Click(F().Button1);
  }
  // A set with a source and a destination that passes OK (unless a test changes it).
  void FillMinimal() {
    F().edtBackupName->setText("Docs");
    AddFolder("/home/u/docs");
    F().edtBackupFolder->setText("/media/usb/");
  }

  int Count(const QString& table) {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    return db.QueryValue("SELECT count(*) FROM \"" + table + "\"").toInt();
  }
  QVariant Stored(const QString& column, int id) {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    return db.QueryValue("SELECT \"" + column + "\" FROM \"BackupSetMain\" WHERE \"ID\" = ?1", {id});
  }
  QStringList StoredFiles(int id) {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    QStringList files;
    for (const QVariantList& row :
         db.Query("SELECT \"FoldersToBackup\" FROM \"BackupSetDetail\" WHERE \"MainID\" = ?1 ORDER BY \"ID\"",
                  {id})) {
      files << row[0].toString();
    }
    return files;
  }

  ScopedTempFolder tmp;
  FakeSecretStore secrets;
  FakeClock clock;
  std::unique_ptr<TdmodMain> dm;
  std::unique_ptr<TdlgBackUpSet> dlg;
  ModalAnswerer answers;
};

TEST_F(Editor, ANewSetFilledPageByPageIsStoredWithEveryField) {
  OpenNew();
  EXPECT_EQ(dlg->windowTitle(), "Backup Set Properties");
  EXPECT_FALSE(F().btnPrev->isEnabled());
  F().edtBackupName->setText("Docs - 2");
  F().memoRemarks->setPlainText("Weekly papers");
  Click(F().btnNext);

  ASSERT_EQ(dlg->ActivePage(), Page::tpSource);
  AddFolder("/home/u/docs/");
  SetNextFilesToAdd({"/home/u/a.txt", "/home/u/b c.odt"});
  Click(F().btnAddFile);
  EXPECT_EQ(F().grdFiles->rowCount(), 3);
  F().cbxStoreFolderOption->setCurrentIndex(1);
  Click(F().btnNext);

  SetNextBrowseFolder("/media/usb");
  Click(F().btnBrowse);
  EXPECT_EQ(F().edtBackupFolder->text(), "/media/usb/");
  Click(F().btnNext);

  F().cbxBackupType->setCurrentIndex(0);
  F().cbxVersioning->setCurrentIndex(1);
  F().rbtnDeleteOldVersions->setChecked(true);
  F().speNoVerToKeep->setValue(5);
  Click(F().btnNext);

  F().cbxEncryptionType->setCurrentIndex(2);
  F().edtPassword->setText("S3cret pass");
  F().edtPasswordConfirm->setText("S3cret pass");
  Click(F().btnNext);

  ASSERT_EQ(dlg->ActivePage(), Page::tpWhen);
  EXPECT_FALSE(F().btnNext->isEnabled());
  F().cbxSchedule->setCurrentIndex(3);
  EXPECT_EQ(F().pctrlSchedule->currentWidget(), F().tshtWeekly);
  F().dtpWeeklyTime->setTime(QTime(18, 30));
  F().cbxIsFri->setChecked(false);
  F().cbxIsMon->setChecked(true);
  F().cbxIsThu->setChecked(true);

  // The quick tip about scheduled backups offers one button, labelled OK.
  answers.Then([](QWidget* tip) {
    auto* ok = tip->findChild<QPushButton*>("btnOK");
    auto* cancel = tip->findChild<QPushButton*>("btnCancel");
    EXPECT_EQ(tip->windowTitle(), "Quick Tip");
    EXPECT_EQ(tip->findChild<QLabel*>("lblText")->text(),
              "Scheduled backups will only run after you Exit the program and select \"Run In Background\"");
    EXPECT_FALSE(ok->isVisible());
    EXPECT_EQ(cancel->text(), "OK");
    cancel->click();
  });
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1);

  const int id = Main().AsInteger("ID");
  EXPECT_EQ(Count("BackupSetMain"), 1);
  const std::pair<const char*, QVariant> expected[] = {
      {"Name", "Docs - 2"},       {"Remarks", "Weekly papers"},
      {"StoreFolderOptionID", 1}, {"BackupFolder", "/media/usb/"},
      {"BackupTypeID", 0},        {"VersioningType", 1},
      {"VersioningDelOld", 1},    {"VersioningNoToKeep", 5},
      {"EncryptionTypeID", 2},    {"SchdTypeID", 3},
      {"SchdIsMon", 1},           {"SchdIsThu", 1},
      {"SchdIsFri", 0},
  };
  for (const auto& [column, value] : expected) {
    EXPECT_EQ(Stored(column, id).toString(), value.toString()) << column;
  }
  EXPECT_TRUE(Stored("EncryptionPassword", id).isNull());
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "S3cret pass");
  // The next due moment: Thursday of that week at 18:30.
  EXPECT_EQ(Main().AsDateTime("SchdNextBackup"), QDateTime(QDate(2026, 5, 14), QTime(18, 30)));
  EXPECT_EQ(StoredFiles(id), QStringList({"/home/u/docs/*.*", "/home/u/a.txt", "/home/u/b c.odt"}));
  EXPECT_EQ(dm->ReadLastPath(TdmodMain::pkLastAddFolder), "/home/u/docs");
  EXPECT_EQ(dm->ReadLastPath(TdmodMain::pkLastAddFile), "/home/u");
  EXPECT_EQ(dm->ReadLastPath(TdmodMain::pkLastDestFolder), "/media/usb");
}

// Each check refuses with its text and leaves the editor open on the page to fix; nothing is stored.
struct RefusalCase {
  const char* name;
  std::function<void(Editor&)> prepare;  // after New, name and source and destination filled
  QPushButton* Ui::TdlgBackUpSet::*press;
  QMessageBox::StandardButton answer;  // to the box that refuses
  const char* text;
  int page;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class EditorRefuses : public Editor, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EditorRefuses, WithItsTextOnItsPage) {
  const RefusalCase& c = GetParam();
  OpenNew();
  F().edtBackupName->setText("Docs");
  c.prepare(*this);
  answers.Press(c.answer);
  const int pageBefore = dlg->ActivePage();
  ClickAndAnswer(F().*(c.press));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), 0);
  ASSERT_EQ(answers.Texts().size(), 1);
  EXPECT_EQ(answers.Texts().last().toStdString(), c.text);
  EXPECT_EQ(dlg->ActivePage(), c.page < 0 ? pageBefore : c.page);
  EXPECT_EQ(Count("BackupSetMain"), 0);
}

void WithSourceAndDestination(Editor& e) {
  e.AddFolder("/home/u/docs");
  e.F().edtBackupFolder->setText("/media/usb/");
}

void OnPasswordPage(Editor& e, const char* password, const char* confirmation) {
  WithSourceAndDestination(e);
  e.dlg->SelectPage(Page::tpPassword);
  e.F().cbxEncryptionType->setCurrentIndex(1);
  e.F().edtPassword->setText(password);
  e.F().edtPasswordConfirm->setText(confirmation);
}

void WithSchedule(Editor& e, int type, QDate date, QTime time) {
  WithSourceAndDestination(e);
  e.F().cbxSchedule->setCurrentIndex(type);
  if (date.isValid()) e.F().dtpOnceDate->setDate(date);
  if (time.isValid()) e.F().dtpOnceTime->setTime(time);
}

const auto kOk = &Ui::TdlgBackUpSet::btnOK;
const auto kNext = &Ui::TdlgBackUpSet::btnNext;
const auto kPrev = &Ui::TdlgBackUpSet::btnPrev;

const RefusalCase kRefusals[] = {
    {"NoSources", [](Editor& e) { e.F().edtBackupFolder->setText("/media/usb/"); }, kOk, QMessageBox::Yes,
     "You have not specified the source files and folders to backup. Do you want to specify this option now "
     "?",
     Page::tpSource},
    {"NoDestination", [](Editor& e) { e.AddFolder("/home/u/docs"); }, kOk, QMessageBox::Yes,
     "You have not specified the destination backup folder. Do you want to specify this option now",
     Page::tpDestination},
    {"NoPassword", [](Editor& e) { OnPasswordPage(e, "", ""); }, kNext, QMessageBox::Ok,
     "You must enter a password or disable password protection", Page::tpPassword},
    {"NoConfirmation", [](Editor& e) { OnPasswordPage(e, "Secret", ""); }, kNext, QMessageBox::Ok,
     "You must confirm your password", Page::tpPassword},
    {"ConfirmationDiffersInCase", [](Editor& e) { OnPasswordPage(e, "Secret", "secret"); }, kPrev,
     QMessageBox::Ok, "Passwords do not match", Page::tpPassword},
    {"ConfirmationDiffersInALetter", [](Editor& e) { OnPasswordPage(e, "Secret", "Secrat"); }, kOk,
     QMessageBox::Ok, "Passwords do not match", Page::tpPassword},
    {"NoPasswordWhileOnAnotherPage",
     [](Editor& e) {
       OnPasswordPage(e, "", "");
       e.dlg->SelectPage(Page::tpName);
     },
     kOk, QMessageBox::Ok, "You must enter a password or disable password protection", Page::tpPassword},
    {"OnceInThePast", [](Editor& e) { WithSchedule(e, stOnce, QDate(2026, 5, 12), QTime(9, 59)); }, kOk,
     QMessageBox::Ok, "Scheduled time has already elapsed", Page::tpWhen},
    {"EveryFewHoursFromAPassedTime", [](Editor& e) { WithSchedule(e, stEveryHours, {}, QTime(9, 0)); }, kOk,
     QMessageBox::Ok, "Scheduled time has already elapsed", Page::tpWhen},
    {"WeeklyWithoutDays",
     [](Editor& e) {
       WithSchedule(e, stWeekly, {}, QTime(9, 0));
       e.F().cbxIsFri->setChecked(false);
     },
     kOk, QMessageBox::Ok, "You must select at least one day to perform a backup", Page::tpWhen},
    {"PastedForbiddenName",
     [](Editor& e) {
       WithSourceAndDestination(e);
       e.F().edtBackupName->setText("Weekly.Docs");
     },
     kOk, QMessageBox::Ok, "Backup Set name cannot contain any of the characters : \\ / : * ? \" < > |.", -1},
};

INSTANTIATE_TEST_SUITE_P(Checks, EditorRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, ThePasswordPageCannotBeLeftByItsTabWhileInvalid) {
  OpenNew();
  OnPasswordPage(*this, "Secret", "");
  answers.Press(QMessageBox::Ok);
  F().pgctrlBackupSet->setCurrentIndex(Page::tpWhen);
  WaitUntil([&] { return answers.Done(); }, 5000);
  EXPECT_EQ(answers.Texts(), QStringList({"You must confirm your password"}));
  EXPECT_EQ(dlg->ActivePage(), Page::tpPassword);
  F().edtPasswordConfirm->setText("Secret");
  F().pgctrlBackupSet->setCurrentIndex(Page::tpWhen);
  EXPECT_EQ(dlg->ActivePage(), Page::tpWhen);
}

TEST_F(Editor, NoToTheQuestionsStoresTheSetWithoutSourcesOrDestination) {
  OpenNew();
  answers.Press(QMessageBox::No).Press(QMessageBox::No);
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1);
  EXPECT_EQ(Count("BackupSetMain"), 1);
  EXPECT_EQ(Count("BackupSetDetail"), 0);
}

TEST_F(Editor, CancelOfANewSetAfterAddFolderLeavesNoRows) {
  OpenNew();
  AddFolder("/home/u/docs");
  AddFolder("/home/u/music");
  EXPECT_EQ(Count("BackupSetDetail"), 0);  // nothing is stored before OK
  Click(F().btnCancel);
  EXPECT_EQ(dlg->result(), 2);
  EXPECT_EQ(Count("BackupSetMain"), 0);
  EXPECT_EQ(Count("BackupSetDetail"), 0);
  EXPECT_TRUE(Main().IsEmpty());
}

// Cancel, Escape or closing the window after anything done in the editor (files added or removed,
// fields changed, an OK that was refused) leaves no new set behind, and an existing set with its
// file list as it was stored.
TEST_F(Editor, CancelLeavesNoNewSetAndTheStoredSetAsItWas) {
  Main().Append();
  Main().SetValue("Name", "Docs");
  Main().SetValue("BackupFolder", "/media/usb/");
  for (const char* file : {"/home/u/docs/*.*", "/home/u/b.txt"}) {
    dm->tblBackupSetDetail.Append();
    dm->tblBackupSetDetail.SetValue("FoldersToBackup", file);
  }
  dm->PostAll();
  const int id = Main().AsInteger("ID");
  const QStringList files = StoredFiles(id);

  struct Step {
    const char* name;
    std::function<void(Editor&)> act;
  };
  const auto addFile = [](Editor& e) {
    SetNextFilesToAdd({"/home/u/a.txt", "/home/u/c.txt"});
    e.Click(e.F().btnAddFile);
  };
  const Step steps[] = {
      {"AddFile", addFile},
      {"AddFileAndFolder",
       [&](Editor& e) {
         addFile(e);
         e.AddFolder("/home/u/music");
       }},
      {"AddFileThenRemoveARow",
       [&](Editor& e) {
         addFile(e);
         e.F().grdFiles->setCurrentCell(0, 0);
         e.answers.Press(QMessageBox::Yes);
         e.ClickAndAnswer(e.F().btnRemove);
       }},
      {"RemoveAll",
       [](Editor& e) {
         e.answers.Press(QMessageBox::Yes);
         e.ClickAndAnswer(e.F().btnRemoveAll);
       }},
      {"RenamedAddFileAndARefusedOk",
       [&](Editor& e) {
         e.F().edtBackupName->setText("Renamed");
         e.F().edtBackupFolder->setText("/media/other/");
         addFile(e);
         e.F().cbxSchedule->setCurrentIndex(stOnce);
         e.F().dtpOnceDate->setDate(QDate(2026, 5, 11));
         e.answers.Press(QMessageBox::Ok);
         e.ClickAndAnswer(e.F().btnOK);
       }},
  };
  struct Close {
    const char* name;
    std::function<void(Editor&)> close;
  };
  const Close closes[] = {
      {"Cancel", [](Editor& e) { e.Click(e.F().btnCancel); }},
      {"Escape", [](Editor& e) { QTest::keyClick(e.dlg.get(), Qt::Key_Escape); }},
      {"CloseWindow", [](Editor& e) { e.dlg->close(); }},
  };
  for (const Step& step : steps) {
    for (const Close& close : closes) {
      for (const bool newSet : {true, false}) {
        SCOPED_TRACE(std::string(step.name) + " " + close.name + (newSet ? " new set" : " existing set"));
        if (newSet) {
          OpenNew();
        } else {
          OpenEdit(id);
        }
        step.act(*this);
        close.close(*this);
        QApplication::processEvents();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), 2);
        EXPECT_EQ(Count("BackupSetMain"), 1);
        EXPECT_EQ(Count("BackupSetDetail"), 2);
        EXPECT_EQ(Stored("Name", id).toString(), "Docs");
        EXPECT_EQ(StoredFiles(id), files);
        EXPECT_EQ(Main().AsInteger("ID"), id);
      }
    }
  }
}

// The file list as the editor shows it is what OK stores: rows removed go, rows added follow the
// ones kept; a list emptied in the editor asks for sources as an empty one does.
TEST_F(Editor, OkStoresTheFileListAsItWasEdited) {
  OpenNew();
  FillMinimal();
  SetNextFilesToAdd({"/home/u/a.txt"});
  Click(F().btnAddFile);
  ClickAndAnswer(F().btnOK);
  const int id = Main().AsInteger("ID");
  ASSERT_EQ(StoredFiles(id), QStringList({"/home/u/docs/*.*", "/home/u/a.txt"}));

  OpenEdit(id);
  F().grdFiles->setCurrentCell(0, 0);
  answers.Press(QMessageBox::Yes);
  ClickAndAnswer(F().btnRemove);
  SetNextFilesToAdd({"/home/u/b.txt"});
  Click(F().btnAddFile);
  AddFolder("/home/u/music");
  EXPECT_EQ(StoredFiles(id), QStringList({"/home/u/docs/*.*", "/home/u/a.txt"}));  // not before OK
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1);
  EXPECT_EQ(StoredFiles(id), QStringList({"/home/u/a.txt", "/home/u/b.txt", "/home/u/music/*.*"}));

  OpenEdit(id);
  answers.Press(QMessageBox::Yes).Press(QMessageBox::Yes);
  ClickAndAnswer(F().btnRemoveAll);
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(answers.Texts().last().left(40), "You have not specified the source files ");
  EXPECT_EQ(dlg->ActivePage(), Page::tpSource);
  AddFolder("/home/u/photos");
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1);
  EXPECT_EQ(StoredFiles(id), QStringList({"/home/u/photos/*.*"}));
}

// Values the editor's controls cannot offer (stored by an older version or another program) stay as
// they are when the editor is closed with OK without a change to them.
TEST_F(Editor, OkWithoutChangesKeepsValuesTheEditorCannotOffer) {
  struct Case {
    const char* column;
    int value;
    int schedule;
  };
  const Case cases[] = {
      {"VersioningNoToKeep", 0, stNone}, {"VersioningNoToKeep", 20000, stNone},
      {"BackupTypeID", 7, stNone},       {"VersioningType", 5, stNone},
      {"VersioningDelOld", 4, stNone},   {"StoreFolderOptionID", 3, stNone},
      {"EncryptionTypeID", 9, stNone},   {"SchdInterval", 48, stEveryHours},
      {"SchdInterval", 0, stEveryHours}, {"SchdDayOfMonth", 30, stMonthly},
      {"SchdDayOfMonth", 0, stMonthly},  {"SchdTypeID", 9, stNone},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.value));
    Main().Append();
    Main().SetValue("Name", QStringLiteral("Set %1").arg(++n));
    Main().SetValue("BackupFolder", "/media/usb/");
    Main().SetValue("SchdTypeID", c.schedule);
    Main().SetValue("SchdNextBackUpTime", QTime(9, 0));  // passed today
    Main().SetValue(c.column, c.value);
    dm->tblBackupSetDetail.Append();
    dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
    dm->PostAll();
    const int id = Main().AsInteger("ID");
    if (c.schedule != stNone) dm->StoreNextRun(Moment("2026-05-13 09:00"));

    OpenEdit(id);
    if (c.schedule != stNone || QLatin1String(c.column) == QLatin1String("SchdTypeID")) {  // the schedule tip
      answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
    }
    ClickAndAnswer(F().btnOK);
    EXPECT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Stored(c.column, id).toString(), QString::number(c.value));
  }
  EXPECT_EQ(answers.Texts(), QStringList());
}

// The numbers show as stored, also outside the editor's ranges; a number changed to another one
// outside its range is refused with the field named, on its page.
TEST_F(Editor, ANumberChangedOutsideItsRangeIsRefusedByName) {
  struct Case {
    const char* column;
    int stored;
    QSpinBox* Ui::TdlgBackUpSet::*spin;
    int outside;
    int inside;
    const char* text;
    int page;
  };
  const Case cases[] = {
      {"SchdInterval", 48, &Ui::TdlgBackUpSet::speInterval, 47, 12,
       "The number of hours between backups must be from 1 to 24", Page::tpWhen},
      {"SchdInterval", 0, &Ui::TdlgBackUpSet::speInterval, 0, 1, nullptr, Page::tpWhen},
      {"VersioningNoToKeep", 20000, &Ui::TdlgBackUpSet::speNoVerToKeep, 15000, 9999,
       "The number of versions to keep must be from 1 to 9999", Page::tpOptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.stored));
    Main().Append();
    Main().SetValue("Name", QStringLiteral("Set %1 %2").arg(c.column).arg(c.stored));
    Main().SetValue("BackupFolder", "/media/usb/");
    Main().SetValue("BackupTypeID", 0);
    Main().SetValue("SchdTypeID", int(stEveryHours));
    Main().SetValue("SchdNextBackUpTime", QTime(17, 0));
    Main().SetValue(c.column, c.stored);
    dm->tblBackupSetDetail.Append();
    dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
    dm->PostAll();
    const int id = Main().AsInteger("ID");
    dm->StoreNextRun(Moment("2026-05-12 17:00"));

    OpenEdit(id);
    QSpinBox* spin = F().*(c.spin);
    EXPECT_EQ(spin->value(), c.stored);
    if (c.text) {
      spin->setValue(c.outside);
      answers.Press(QMessageBox::Ok);
      ClickAndAnswer(F().btnOK);
      EXPECT_TRUE(dlg->isVisible());
      EXPECT_EQ(answers.Texts().value(answers.Texts().size() - 1).toStdString(), c.text);
      EXPECT_EQ(dlg->ActivePage(), c.page);
      EXPECT_EQ(Stored(c.column, id).toInt(), c.stored);
    }
    spin->setValue(c.inside);
    answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
    ClickAndAnswer(F().btnOK);
    EXPECT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
    EXPECT_EQ(Stored(c.column, id).toInt(), c.inside);
  }
}

// A value changed, refused by OK and changed back is stored as the editor shows it in the end: the
// refused OK leaves nothing of its own behind, neither in a new set nor in a stored one (where a number
// outside its range would otherwise pass the range check).
TEST_F(Editor, AValueChangedBackAfterARefusedOkIsStoredAsShown) {
  Main().Append();
  Main().SetValue("Name", "Docs");
  Main().SetValue("BackupFolder", "/media/usb/");
  Main().SetValue("BackupTypeID", 0);
  Main().SetValue("VersioningNoToKeep", 20000);
  dm->tblBackupSetDetail.Append();
  dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  const int stored = Main().AsInteger("ID");

  for (const bool newSet : {false, true}) {
    SCOPED_TRACE(newSet ? "new set" : "stored set");
    if (newSet) {
      OpenNew();
      FillMinimal();
      F().edtBackupName->setText("Papers");
    } else {
      OpenEdit(stored);
    }
    const QString name = F().edtBackupName->text();
    const int versions = F().speNoVerToKeep->value();
    F().edtBackupName->setText("Renamed");
    if (newSet) {
      F().cbxSchedule->setCurrentIndex(stOnce);
      F().dtpOnceDate->setDate(QDate(2026, 5, 11));
    } else {
      F().speNoVerToKeep->setValue(15000);
    }
    answers.Press(QMessageBox::Ok);
    ClickAndAnswer(F().btnOK);
    ASSERT_TRUE(dlg->isVisible());
    F().edtBackupName->setText(name);
    F().speNoVerToKeep->setValue(versions);
    F().cbxSchedule->setCurrentIndex(stNone);
    ClickAndAnswer(F().btnOK);
    ASSERT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
    const int id = Main().AsInteger("ID");
    EXPECT_EQ(Stored("Name", id).toString().toStdString(), name.toStdString());
    EXPECT_EQ(Stored("VersioningNoToKeep", id).toInt(), versions);
    EXPECT_EQ(Stored("SchdTypeID", id).toInt(), int(stNone));
  }
}

TEST_F(Editor, RemoveAndRemoveAllAskFirst) {
  OpenNew();
  for (const char* folder : {"/a", "/b", "/c"}) AddFolder(folder);
  F().grdFiles->setCurrentCell(1, 0);
  answers.Press(QMessageBox::No);
  ClickAndAnswer(F().btnRemove);
  EXPECT_EQ(F().grdFiles->rowCount(), 3);
  answers.Press(QMessageBox::Yes);
  ClickAndAnswer(F().btnRemove);
  EXPECT_EQ(answers.Texts().last(), "Remove selected folder or file from the backup set ?");
  ASSERT_EQ(F().grdFiles->rowCount(), 2);
  EXPECT_EQ(F().grdFiles->item(1, 0)->text(), "/c/*.*");
  answers.Press(QMessageBox::Yes);
  ClickAndAnswer(F().btnRemoveAll);
  EXPECT_EQ(answers.Texts().last(), "Remove ALL selected folders or files from the backup set ?");
  EXPECT_EQ(F().grdFiles->rowCount(), 0);
  EXPECT_EQ(Count("BackupSetDetail"), 0);
  Click(F().btnCancel);
}

TEST_F(Editor, TheNameBoxRefusesForbiddenKeys) {
  OpenNew();
  F().edtBackupName->setText("Docs");
  answers.Press(QMessageBox::Ok);
  for (const char* key : {".", "-"}) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
    QApplication::sendEvent(F().edtBackupName, &press);
  }
  WaitUntil([&] { return answers.Done(); }, 5000);
  EXPECT_EQ(F().edtBackupName->text(), "Docs-");
  // The blanks of the list do not break, nor does the line after the bar: the list stays whole.
  EXPECT_EQ(answers.Texts(),
            QStringList({"Backup Set name cannot contain any of the characters : "
                         "\\\u00a0/\u00a0:\u00a0*\u00a0?\u00a0\"\u00a0<\u00a0>\u00a0|\u2060\u00a0."}));
  Click(F().btnCancel);
}

// The message as its box draws it, at every width the box may give its text: the list of characters
// stays whole on the last line, so that its final full stop never stands alone there, where it
// would read as the end of the sentence.
TEST_F(Editor, TheNameMessageKeepsItsListOfCharactersWholeAsDrawn) {
  OpenNew();
  answers.Press(QMessageBox::Ok);
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("."));
  QApplication::sendEvent(F().edtBackupName, &press);
  ASSERT_TRUE(WaitUntil([&] { return answers.Done(); }, 5000));
  const QString text = answers.Texts().value(0);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel"), text, QMessageBox::Ok);
  box.show();
  QApplication::processEvents();
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  const QFontMetrics metrics(label->font());
  const int listWidth = metrics.horizontalAdvance(text.mid(text.indexOf(QLatin1String(" : ")) + 3));
  // The ink of the last line of text in a grab of the label: its left and right edge.
  const auto lastLine = [](const QImage& image) {
    int bottom = image.height() - 1;
    const auto inked = [&](int y, int& left, int& right) {
      left = image.width();
      right = -1;
      for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) > 128) continue;
        left = std::min(left, x);
        right = x;
      }
      return right >= 0;
    };
    int left = 0, right = -1, l = 0, r = 0;
    while (bottom >= 0 && !inked(bottom, l, r)) --bottom;
    left = l;
    right = r;
    for (int y = bottom; y >= 0 && inked(y, l, r); --y) {
      left = std::min(left, l);
      right = std::max(right, r);
    }
    return right - left + 1;
  };
  const auto check = [&](const char* how) {
    const QImage drawn = label->grab().toImage();
    EXPECT_GE(lastLine(drawn), listWidth * 9 / 10) << how << " at " << label->width() << " pixels";
  };
  check("as the box lays it out");
  for (int width = listWidth + 8; width <= 900; width += 6) {
    label->setFixedSize(width, label->heightForWidth(width));
    check("drawn again");
  }
}

TEST_F(Editor, PagesFollowTheirChoices) {
  OpenNew();
  F().cbxBackupType->setCurrentIndex(0);
  EXPECT_EQ(F().lblBackupTypeMemo->text(), "All files will be backed up everytime.");
  EXPECT_FALSE(F().grpbxVersioning->isHidden());
  F().cbxBackupType->setCurrentIndex(1);
  EXPECT_EQ(F().lblBackupTypeMemo->text(),
            "A full backup will be done for the first time. Subsequently only new and changed files will be "
            "backed up");
  EXPECT_TRUE(F().grpbxVersioning->isHidden());

  F().cbxVersioning->setCurrentIndex(0);
  EXPECT_TRUE(F().gbxVerMaint->isHidden());
  F().cbxVersioning->setCurrentIndex(1);
  F().rbtnKeepAllVersions->setChecked(true);
  EXPECT_FALSE(F().gbxVerMaint->isHidden());
  EXPECT_TRUE(F().speNoVerToKeep->isHidden());
  F().rbtnDeleteOldVersions->setChecked(true);
  EXPECT_FALSE(F().speNoVerToKeep->isHidden());

  EXPECT_TRUE(F().edtPassword->isHidden());  // a new set has no password
  F().cbxEncryptionType->setCurrentIndex(1);
  EXPECT_FALSE(F().edtPasswordConfirm->isHidden());
  EXPECT_EQ(F().edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(F().edtPasswordConfirm->echoMode(), QLineEdit::Password);

  EXPECT_TRUE(F().pctrlSchedule->isHidden());
  F().cbxSchedule->setCurrentIndex(4);
  EXPECT_EQ(F().pctrlSchedule->currentWidget(), F().tshtMonthly);
  EXPECT_EQ(F().cbxDayOfMonth->currentText(), "Last Day");  // the new set's default, 32
  Click(F().btnCancel);
}

TEST_F(Editor, AStoredPasswordComesBackFromTheSecretStore) {
  OpenNew();
  WithSourceAndDestination(*this);
  F().cbxEncryptionType->setCurrentIndex(1);
  F().edtPassword->setText("Secret");
  F().edtPasswordConfirm->setText("Secret");
  ClickAndAnswer(F().btnOK);
  const int id = Main().AsInteger("ID");
  // The closed editor keeps no password.
  EXPECT_TRUE(F().edtPassword->text().isEmpty());
  EXPECT_TRUE(F().edtPasswordConfirm->text().isEmpty());

  // Editing it again: both boxes are filled, so Next passes without retyping.
  OpenEdit(id);
  EXPECT_EQ(F().edtPassword->text(), "Secret");
  EXPECT_EQ(F().edtPasswordConfirm->text(), "Secret");
  dlg->SelectPage(Page::tpPassword);
  Click(F().btnNext);
  EXPECT_EQ(dlg->ActivePage(), Page::tpWhen);
  Click(F().btnCancel);

  // Without a secret store the editor says what is missing.
  secrets.available = false;
  answers.Press(QMessageBox::Ok);
  OpenEdit(id);
  WaitUntil([&] { return answers.Done(); }, 5000);
  ASSERT_EQ(answers.Texts().size(), 1);
  EXPECT_TRUE(answers.Texts()[0].contains("Secret Service such as GNOME Keyring, or KWallet"))
      << answers.Texts()[0].toStdString();
  EXPECT_TRUE(F().edtPassword->text().isEmpty());
  // Saving a password then is refused with the same hint, and the editor stays open.
  F().edtPassword->setText("Other");
  F().edtPasswordConfirm->setText("Other");
  answers.Press(QMessageBox::Ok);
  ClickAndAnswer(F().btnOK);
  ASSERT_EQ(answers.Texts().size(), 2);
  EXPECT_TRUE(answers.Texts()[1].startsWith("The password cannot be saved"))
      << answers.Texts()[1].toStdString();
  EXPECT_TRUE(answers.Texts()[1].contains("GNOME Keyring, or KWallet"));
  EXPECT_FALSE(answers.Texts()[1].contains("Other"));
  EXPECT_TRUE(dlg->isVisible());
  Click(F().btnCancel);
  secrets.available = true;
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "Secret");
}

// The set may change behind an open editor: OK stores only what was changed in the editor, so a
// password set meanwhile stays on, in the row and in the secret store.
TEST_F(Editor, OkStoresOnlyWhatWasChangedInTheEditor) {
  OpenNew();
  WithSourceAndDestination(*this);
  ClickAndAnswer(F().btnOK);
  const int id = Main().AsInteger("ID");

  OpenEdit(id);
  Main().Edit();
  Main().SetValue("EncryptionTypeID", 2);
  Main().SetValue("EncryptionPassword", "Secret");
  Main().SetValue("BackupFolder", "/media/other/");
  Main().Post();
  F().memoRemarks->setPlainText("Changed in the editor");
  ClickAndAnswer(F().btnOK);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(Stored("Remarks", id).toString(), "Changed in the editor");
  EXPECT_EQ(Stored("EncryptionTypeID", id).toInt(), 2);
  EXPECT_EQ(Stored("BackupFolder", id).toString(), "/media/other/");
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "Secret");
}

// The keyring locks while the editor is open: a new password that the secret store does not take in
// time is reported as not saved. The user then unlocks at the prompt still on screen and cancels the
// editor: the store keeps the password the program last reported, which the next run uses.
TEST_F(Editor, APasswordChangeGivenUpIsNotSavedLater) {
  OpenNew();
  WithSourceAndDestination(*this);
  F().cbxEncryptionType->setCurrentIndex(1);
  F().edtPassword->setText("Old secret");
  F().edtPasswordConfirm->setText("Old secret");
  ClickAndAnswer(F().btnOK);
  const int id = Main().AsInteger("ID");

  OpenEdit(id);
  secrets.hang = true;
  secrets.SetAnswerTime(std::chrono::milliseconds(200));
  F().edtPassword->setText("New secret");
  F().edtPasswordConfirm->setText("New secret");
  answers.Press(QMessageBox::Ok);
  ClickAndAnswer(F().btnOK);
  EXPECT_TRUE(dlg->isVisible());
  ASSERT_EQ(answers.Texts().size(), 1);
  EXPECT_TRUE(answers.Texts()[0].startsWith("The password cannot be saved: the secret store is locked"))
      << answers.Texts()[0].toStdString();

  secrets.hang = false;
  secrets.AnswerHeld();  // unlocked at the prompt: the store carries out what it was asked
  Click(F().btnCancel);
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "Old secret");
  EXPECT_EQ(secrets.secrets.size(), 1u);
  EXPECT_EQ(secrets.secrets.begin()->second, "Old secret");
}

// Values longer than the boxes take when typing (a copy's name, a destination stored by another
// program, a long password in the secret store) are saved by OK as they were loaded; a set with short
// values has the usual limits again.
TEST_F(Editor, OkKeepsLoadedValuesLongerThanTheTypingLimits) {
  const QString name = QString(100, 'n') + " - Copy";
  const QString folder = "/media/" + QString(530, 'd') + '/';
  const QString password = QString(40, 'p');
  Main().Append();
  Main().SetValue("Name", name);
  Main().SetValue("BackupFolder", folder);
  Main().SetValue("EncryptionTypeID", 1);
  Main().SetValue("EncryptionPassword", password);
  dm->tblBackupSetDetail.Append();
  dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  const int id = Main().AsInteger("ID");

  OpenEdit(id);
  ClickAndAnswer(F().btnOK);
  ASSERT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
  EXPECT_EQ(Stored("Name", id).toString(), name);
  EXPECT_EQ(Stored("BackupFolder", id).toString(), folder);
  QString stored, error;
  ASSERT_EQ(dm->ReadSetPassword(id, stored, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(stored, password);

  OpenNew();
  EXPECT_EQ(F().edtBackupName->maxLength(), 100);
  EXPECT_EQ(F().edtBackupFolder->maxLength(), 500);
  EXPECT_EQ(F().edtPassword->maxLength(), 30);
  Click(F().btnCancel);
}

// A second set with the first one's name and destination is refused on the destination page with
// the first set named; a new password for a set whose archive exists is announced, then stored.
TEST_F(Editor, AnotherSetsArchiveIsRefusedAndAPasswordChangeIsAnnounced) {
  const QString dest = Path("usb") + "/";
  QDir().mkpath(dest);
  const auto fill = [&](const char* password) {
    F().edtBackupName->setText("Docs");
    AddFolder("/home/u/docs");
    F().edtBackupFolder->setText(dest);
    F().cbxBackupType->setCurrentIndex(1);
    F().cbxEncryptionType->setCurrentIndex(1);
    F().edtPassword->setText(password);
    F().edtPasswordConfirm->setText(password);
  };
  OpenNew();
  fill("Old secret");
  ClickAndAnswer(F().btnOK);
  ASSERT_FALSE(dlg->isVisible());
  const int first = Main().AsInteger("ID");

  OpenNew();
  fill("Other secret");
  answers.Press(QMessageBox::Ok);
  ClickAndAnswer(F().btnOK);
  EXPECT_TRUE(dlg->isVisible());
  ASSERT_EQ(answers.Texts().size(), 1);
  EXPECT_TRUE(answers.Texts()[0].startsWith("The backup set \"Docs\" already writes its archive to "))
      << answers.Texts()[0].toStdString();
  EXPECT_EQ(dlg->ActivePage(), Page::tpDestination);
  Click(F().btnCancel);
  EXPECT_EQ(Count("BackupSetMain"), 1);

  QFile archive(dest + "Docs.zip");
  ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
  archive.close();
  OpenEdit(first);
  F().edtPassword->setText("New secret");
  F().edtPasswordConfirm->setText("New secret");
  answers.Press(QMessageBox::Ok);
  ClickAndAnswer(F().btnOK);
  EXPECT_FALSE(dlg->isVisible());
  ASSERT_EQ(answers.Texts().size(), 2);
  EXPECT_TRUE(answers.Texts()[1].startsWith("The archive "));
  EXPECT_TRUE(answers.Texts()[1].contains("The next backup renames it"));
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(first, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "New secret");
}

// Every 5 hours from 17:00: after the runs at 17:00 and 22:00 the set is due at 03:00 tomorrow.
TEST_F(Editor, ARunningEveryFewHoursScheduleKeepsItsNextDueMoment) {
  clock.Set("2026-05-12 23:00");
  Main().Append();
  Main().SetValue("Name", "Hourly");
  Main().SetValue("BackupFolder", "/media/usb/");
  Main().SetValue("SchdTypeID", int(stEveryHours));
  Main().SetValue("SchdInterval", 5);
  dm->tblBackupSetDetail.Append();
  dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  const int id = Main().AsInteger("ID");
  dm->StoreNextRun(Moment("2026-05-13 03:00"));
  const QDateTime due(QDate(2026, 5, 13), QTime(3, 0));

  OpenEdit(id);
  answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
  EXPECT_EQ(Stored("SchdTypeID", id).toInt(), int(stEveryHours));
  EXPECT_EQ(Main().AsDateTime("SchdNextBackup"), due);

  OpenEdit(id);
  Click(F().btnCancel);
  EXPECT_EQ(Stored("SchdTypeID", id).toInt(), int(stEveryHours));
  EXPECT_EQ(Main().AsDateTime("SchdNextBackup"), due);

  // A cancelled New returns to this set and leaves its schedule alone too.
  OpenNew();
  AddFolder("/home/u/x");
  Click(F().btnCancel);
  ASSERT_EQ(Main().AsInteger("ID"), id);
  EXPECT_EQ(Stored("SchdTypeID", id).toInt(), int(stEveryHours));
  EXPECT_EQ(Main().AsDateTime("SchdNextBackup"), due);
}

// A weekly set whose Friday run was missed while the scheduler was not running: opening it and
// pressing Cancel, adding a file and cancelling, or OK without a schedule change all leave the
// missed moment, so the next tick runs it.
TEST_F(Editor, AMissedWeeklyBackupStaysDueWhateverTheEditorIsClosedWith) {
  Main().Append();
  Main().SetValue("Name", "Weekly");
  Main().SetValue("BackupFolder", "/media/usb/");
  Main().SetValue("SchdTypeID", int(stWeekly));
  Main().SetValue("SchdIsFri", "True");
  dm->tblBackupSetDetail.Append();
  dm->tblBackupSetDetail.SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  const int id = Main().AsInteger("ID");
  dm->StoreNextRun(Moment("2026-05-08 17:00"));  // the Friday before today, Tuesday 12 May
  const QDateTime due(QDate(2026, 5, 8), QTime(17, 0));

  OpenEdit(id);
  Click(F().btnCancel);
  EXPECT_EQ(Stored("SchdNextBackup", id).toDateTime(), due);

  OpenEdit(id);
  SetNextFilesToAdd({"/home/u/a.txt"});
  Click(F().btnAddFile);
  Click(F().btnCancel);
  EXPECT_EQ(Stored("SchdNextBackup", id).toDateTime(), due);

  OpenEdit(id);
  F().memoRemarks->setPlainText("only the remarks change");
  answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
  ClickAndAnswer(F().btnOK);
  ASSERT_EQ(dlg->result(), 1) << answers.Texts().join(" | ").toStdString();
  EXPECT_EQ(Stored("SchdNextBackup", id).toDateTime(), due);

  // Another weekday is a new schedule, counted from now.
  OpenEdit(id);
  F().cbxIsFri->setChecked(false);
  F().cbxIsWed->setChecked(true);
  answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(Stored("SchdNextBackup", id).toDateTime(), QDateTime(QDate(2026, 5, 13), QTime(17, 0)));
}

TEST_F(Editor, TheScheduleTipShowsUntilDismissedAndNeverForUnscheduledSets) {
  OpenNew();
  WithSourceAndDestination(*this);
  ClickAndAnswer(F().btnOK);  // not scheduled: no tip
  const int id = Main().AsInteger("ID");
  for (int round = 0; round < 3; ++round) {
    OpenEdit(id);
    F().cbxSchedule->setCurrentIndex(stWeekly);
    if (round < 2) {
      answers.Then([round](QWidget* tip) {
        if (round == 1) tip->findChild<QCheckBox*>("cbxNotRemind")->setChecked(true);
        tip->findChild<QPushButton*>("btnCancel")->click();
      });
    }
    ClickAndAnswer(F().btnOK);
    EXPECT_EQ(dlg->result(), 1);
  }
  EXPECT_EQ(dm->Registry().ReadString("Tips", "Tip10", ""), "1");
}

// The "Just ONCE" page shows the date that OK stores, and a time picker takes a typed time wherever
// it was clicked.
TEST_F(Editor, TheOncePageShowsTheDateItStoresAndTakesATypedTime) {
  OpenNew();
  WithSourceAndDestination(*this);
  F().cbxSchedule->setCurrentIndex(stOnce);
  dlg->SelectPage(Page::tpWhen);
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  EXPECT_EQ(F().dtpOnceDate->date(), QDate(2026, 5, 12));
  EXPECT_EQ(F().dtpOnceDate->text(),
            QLocale().toString(QDate(2026, 5, 12), F().dtpOnceDate->displayFormat()));
  // Clicked on its minutes: digits replace them. Reached by the keyboard: a whole time typed.
  QLineEdit* field = F().dtpOnceTime->findChild<QLineEdit*>();
  QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
  QApplication::processEvents();
  QTest::keyClicks(F().dtpOnceTime, "45");
  EXPECT_EQ(F().dtpOnceTime->time(), QTime(17, 45));
  F().cbxSchedule->setFocus(Qt::TabFocusReason);
  F().dtpOnceTime->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  QTest::keyClicks(F().dtpOnceTime, "1430");
  EXPECT_EQ(F().dtpOnceTime->time(), QTime(14, 30));
  answers.Then([](QWidget* tip) { tip->findChild<QPushButton*>("btnCancel")->click(); });
  ClickAndAnswer(F().btnOK);
  EXPECT_EQ(dlg->result(), 1);
  const int id = Main().AsInteger("ID");
  EXPECT_EQ(Stored("SchdNextBackUpDate", id).toString().left(10), "2026-05-12");
  EXPECT_EQ(Stored("SchdNextBackup", id).toString().left(16).replace('T', ' '), "2026-05-12 14:30");
}

// The editor works from the keyboard, also when it is opened again: the first field of the page is
// focused, Tab goes from field to field before the buttons, Return is OK and Escape is Cancel.
TEST_F(Editor, TheKeyboardAloneFillsAndEndsTheEditor) {
  const auto focused = [] { return QApplication::focusWidget(); };
  const auto tab = [&] {
    QTest::keyClick(focused(), Qt::Key_Tab);
    return focused();
  };
  OpenNew();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  ASSERT_EQ(focused(), F().edtBackupName);
  EXPECT_TRUE(F().btnOK->isDefault());
  QTest::keyClicks(focused(), "Docs");
  EXPECT_EQ(F().edtBackupName->text(), "Docs");
  EXPECT_EQ(tab(), F().memoRemarks);
  EXPECT_EQ(tab(), F().btnNext);  // Previous is disabled on the first page
  EXPECT_EQ(tab(), F().btnOK);
  EXPECT_EQ(tab(), F().btnCancel);

  // Return in a field is OK: its first check asks about the sources.
  F().edtBackupName->setFocus();
  answers.Press(QMessageBox::Yes);
  QTest::keyClick(focused(), Qt::Key_Return);
  WaitUntil([&] { return answers.Done(); }, 5000);
  EXPECT_EQ(answers.Texts().value(0).left(40), "You have not specified the source files ");
  EXPECT_EQ(dlg->ActivePage(), Page::tpSource);
  EXPECT_TRUE(dlg->isVisible());

  // Escape is Cancel: the new set is given up.
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), int(quorvel::ui::mrCancel));
  EXPECT_EQ(Count("BackupSetMain"), 0);

  // Opened again on a set, on the page where it was closed, after a button had the focus.
  F().btnCancel->setFocus();
  Main().Append();
  Main().SetValue("Name", "Photos");
  dm->PostAll();
  dlg->SelectPage(Page::tpDestination);
  OpenEdit(Main().AsInteger("ID"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  EXPECT_EQ(focused(), F().edtBackupFolder);
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
}

// Every page change puts the input on the first field of the page it opens (Next and Previous from
// the keyboard or the mouse, Ctrl+Tab), so typing goes there and Tab goes through the page's fields
// first; Ctrl+Tab and Ctrl+Shift+Tab turn the page from every field, drop-down lists included.
TEST_F(Editor, EveryPageChangeFocusesItsFirstFieldAndCtrlTabAlwaysTurnsThePage) {
  const auto focused = [] { return QApplication::focusWidget(); };
  const auto name = [&] { return focused() ? focused()->objectName().toStdString() : std::string("none"); };
  const auto page = [&](int index) { return F().pgctrlBackupSet->widget(index); };
  OpenNew();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  F().btnNext->setFocus(Qt::TabFocusReason);
  QTest::keyClick(F().btnNext, Qt::Key_Space);
  ASSERT_EQ(dlg->ActivePage(), Page::tpSource);
  EXPECT_TRUE(page(Page::tpSource)->isAncestorOf(focused())) << name();
  Click(F().btnNext);
  ASSERT_EQ(dlg->ActivePage(), Page::tpDestination);
  EXPECT_EQ(focused(), F().edtBackupFolder) << name();
  QTest::keyClicks(focused(), "/media/usb/");
  EXPECT_EQ(F().edtBackupFolder->text(), "/media/usb/");
  QTest::keyClick(focused(), Qt::Key_Tab);
  EXPECT_EQ(focused(), F().btnBrowse) << name();
  Click(F().btnPrev);
  EXPECT_TRUE(page(Page::tpSource)->isAncestorOf(focused())) << name();

  const int count = F().pgctrlBackupSet->count();
  for (int index = 0; index < count; ++index) {
    dlg->SelectPage(index);
    QApplication::processEvents();
    QList<QWidget*> fields;
    for (QWidget* w : page(index)->findChildren<QWidget*>()) {
      if (w->isVisibleTo(dlg.get()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
          !w->focusProxy())
        fields << w;
    }
    ASSERT_FALSE(fields.isEmpty()) << index;
    for (QWidget* field : fields) {
      for (const bool back : {false, true}) {
        SCOPED_TRACE(field->objectName().toStdString() + (back ? " Ctrl+Shift+Tab" : " Ctrl+Tab"));
        dlg->SelectPage(index);
        field->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (back) {
          QTest::keyClick(field, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
          QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
        }
        const int expected = (index + (back ? count - 1 : 1)) % count;
        EXPECT_EQ(dlg->ActivePage(), expected);
        EXPECT_TRUE(page(expected)->isAncestorOf(focused())) << name();
      }
    }
  }
  Click(F().btnCancel);
}

}  // namespace
