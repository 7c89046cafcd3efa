// The small dialogs (offscreen): quick tips, options, the update notice, the About box, the
// extract-to folder and the password prompt, with the preferences they read and write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>

#include "ActivationTipGate.h"
#include "BrowseForFolder.h"
#include "DatePicker.h"
#include "DiskPromptBoxes.h"
#include "EnvGuard.h"
#include "GuiApp.h"
#include "HelpContexts.h"
#include "JpegPicture.h"
#include "ModalAnswerer.h"
#include "Preferences.h"
#include "TempFolder.h"
#include "UdlgAboutBox.h"
#include "UdlgGetFolder.h"
#include "UdlgGetPassword.h"
#include "UdlgLiveUpdate.h"
#include "UdlgOptions.h"
#include "UdlgTipBase.h"
#include "Version.h"
#include "uiDesktop.h"
#include "uiFileDialogs.h"
#include "uiHelpViewer.h"

namespace {

// Each test gets its own temporary folder holding the settings file. The preferences sit on that
// file, and the answerer handles the modal dialogs.
class Dialogs : public WithGuiApp, public ::testing::Test {
 protected:
  // Fails the test when the answerer counted a dialog as unexpected.
  void TearDown() override { EXPECT_EQ(answers.Unexpected(), 0); }

  // Reads the raw settings file, so that the tests can check the exact text written. It gives an
  // empty array when the file does not exist yet.
  QByteArray SettingsText() {
    QFile file(registry.FileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  template <class T>
  static T* Child(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  ScopedTempFolder tmp;
  // Declared before prefs, and tmp before this, because members are built in declaration order and
  // each one uses the one before it.
  quorvel::ui::TRegistryIniFile registry{QString::fromStdString((tmp.Path() / "Quorvel.conf").string())};
  TPreferences prefs{registry};
  ModalAnswerer answers;
};

TEST_F(Dialogs, DiskPromptsGoOnOnlyWhenTheUserSaysSo) {
  TDiskPromptBoxes boxes(nullptr);
  struct Case {
    const char* name;
    std::function<bool()> ask;
    // Chooses the buttons: Yes/No for a question, Ok/Cancel otherwise.
    bool yesNo;
    // Only the start of the message is compared, so the date in the "replace" text is not pinned
    // to a format.
    const char* text;
  };
  const Case cases[] = {
      {"insert disk", [&] { return boxes.AskInsertDisk("/media/floppy/Docs.zip", 2); }, false,
       "Insert disk 2 of the backup archive\n/media/floppy/Docs.zip\ninto the drive"},
      {"replace",
       [&] {
         return boxes.AskReplaceDiskFile("/media/floppy/Docs.zip", QDateTime(QDate(2009, 3, 3), QTime(9, 5)));
       },
       true, "The disk in the drive already holds\n/media/floppy/Docs.zip\nwritten on "},
      {"last disk", [&] { return boxes.AskRestoreDisk("/media/floppy/Docs.zip", IDiskPrompts::kLastDisk); },
       false, "Insert the last disk of the backup archive\n/media/floppy/Docs.zip"},
      {"disk 3", [&] { return boxes.AskRestoreDisk("/media/floppy/Docs.zip", 3); }, false,
       "Insert disk 3 of the backup archive"},
      {"old set's last disk",
       [&] { return boxes.AskOldSetDisk("/media/floppy/Docs.zip", IDiskPrompts::kLastDisk); }, false,
       "The backup adds to the archive on the disks. Insert the last disk of the backup archive\n"},
      {"missing part", [&] { return boxes.AskMissingPart("/home/u/Docs.z02"); }, false,
       "The part\n/home/u/Docs.z02\nof the backup archive was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of texts seen before this case, so that the first of its two new messages is the
    // one checked.
    const int shown = answers.Texts().size();
    // The answer is queued before the call, because the modal box blocks until it is answered.
    answers.Press(c.yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    EXPECT_TRUE(c.ask());
    answers.Press(c.yesNo ? QMessageBox::No : QMessageBox::Cancel);
    EXPECT_FALSE(c.ask());
    // Exactly two messages, one for each call.
    ASSERT_EQ(answers.Texts().size(), shown + 2);
    EXPECT_TRUE(answers.Texts()[shown].startsWith(QString::fromUtf8(c.text)))
        << answers.Texts()[shown].toStdString();
  }
}

TEST_F(Dialogs, QuickTipsShowUntilDismissedOrSuppressed) {
  // Shown with both buttons; OK gives 1 and leaves the tip on.
  answers.Then([](QWidget* tip) {
    EXPECT_EQ(tip->windowTitle(), "Create A New Backup Set");
    EXPECT_EQ(Child<QLabel>(tip, "lblText")->text(), "Shall we?");
    EXPECT_EQ(Child<QLabel>(tip, "lblHint")->text(),
              "Use menu option Help |  Hide Quick Tips to supress all tips");
    EXPECT_FALSE(Child<QPushButton>(tip, "btnOK")->isHidden());
    Child<QPushButton>(tip, "btnOK")->click();
  });
  // OK gives 1 and writes "0" under Tips/Tip20: the tip stays on.
  EXPECT_EQ(ShowTipOnce(prefs, "Create A New Backup Set", "Shall we?", "Tip20", true), 1);
  EXPECT_EQ(registry.ReadString("Tips", "Tip20", ""), "0");

  // All tips suppressed: nothing shown, 2.
  prefs.SetSupressTips(true);
  // No answer is queued here: a tip that appeared would count as unexpected in TearDown.
  EXPECT_EQ(ShowTipOnce(prefs, "Create A New Backup Set", "Shall we?", "Tip20", true), 2);
  prefs.SetSupressTips(false);

  // Ticking "Do not remind me again" and closing it any way keeps it away for good.
  answers.Then([](QWidget* tip) {
    Child<QCheckBox>(tip, "cbxNotRemind")->setChecked(true);
    // Any way of closing it counts once the box is ticked: the key becomes "1" and the result is
    // 2.
    static_cast<QDialog*>(tip)->reject();  // the close box or Esc
  });
  EXPECT_EQ(ShowTipOnce(prefs, "Create A New Backup Set", "Shall we?", "Tip20", true), 2);
  EXPECT_EQ(registry.ReadString("Tips", "Tip20", ""), "1");
  // The tip is remembered as dismissed, so it is not shown again.
  EXPECT_EQ(ShowTipOnce(prefs, "Create A New Backup Set", "Shall we?", "Tip20", true), 2);
  EXPECT_TRUE(answers.Done());
}

TEST_F(Dialogs, TheFirstRunTipWaitsForTheUserToComeBack) {
  // TakeActivation is true only for the first activation after start-up, and once after each
  // change from inactive to active.
  TActivationTipGate gate;
  EXPECT_TRUE(gate.TakeActivation());   // the first activation after start-up
  EXPECT_FALSE(gate.TakeActivation());  // a dialog of ours closed: the program stayed active
  gate.OnApplicationStateChanged(Qt::ApplicationInactive);
  gate.OnApplicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(gate.TakeActivation());  // back from another program
  EXPECT_FALSE(gate.TakeActivation());
}

TEST_F(Dialogs, TwoDigitYearsFollowTheCenturyWindowFrom1950) {
  TDatePicker picker;
  picker.setDisplayFormat("dd/MM/yyyy");
  // A low minimum keeps dates in 1950 and 1999 within range.
  picker.setMinimumDate(QDate(1900, 1, 1));
  picker.show();
  struct Case {
    const char* typed;
    QDate date;
  } cases[] = {
      {"12/05/26", QDate(2026, 5, 12)}, {"01/01/49", QDate(2049, 1, 1)},    {"31/12/50", QDate(1950, 12, 31)},
      {"07/03/99", QDate(1999, 3, 7)},  {"12/05/2026", QDate(2026, 5, 12)},
  };
  for (const Case& c : cases) {
    // The date is reset before each case, so a value left over from the case before cannot pass.
    picker.setDate(QDate(2000, 1, 1));
    auto* edit = picker.findChild<QLineEdit*>();
    // The text is typed into the line edit, interpreted, and committed with Return, as a user
    // would enter it.
    edit->setText(c.typed);
    picker.interpretText();
    QApplication::processEvents();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&picker, &enter);
    // Compared as ISO text, so a failure shows both dates readably.
    EXPECT_EQ(picker.date().toString(Qt::ISODate).toStdString(), c.date.toString(Qt::ISODate).toStdString())
        << c.typed;
  }
}

TEST_F(Dialogs, OptionsWriteOnlyTextAndOnlyOnOk) {
  int saved = 0;
  {
    // Counts the callback, which should run only on OK.
    TdlgOptions dlg(prefs, [&] { ++saved; });
    dlg.show();
    EXPECT_FALSE(Child<QCheckBox>(&dlg, "cbxStartInBG")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(&dlg, "cbxShowBallonTips")->isChecked());
    Child<QCheckBox>(&dlg, "cbxStartInBG")->setChecked(true);
    Child<QPushButton>(&dlg, "btnCancel")->click();
    // Cancel gives 2 here, not QDialog::Rejected.
    EXPECT_EQ(dlg.result(), 2);
  }
  // The Options section is missing from the file: nothing at all was written on Cancel.
  EXPECT_FALSE(SettingsText().contains("Options"));
  EXPECT_EQ(saved, 0);
  {
    TdlgOptions dlg(prefs, [&] { ++saved; });
    dlg.show();
    Child<QCheckBox>(&dlg, "cbxStartInBG")->setChecked(true);
    Child<QCheckBox>(&dlg, "cbxShowBallonTips")->setChecked(false);
    Child<QPushButton>(&dlg, "btnOK")->click();
    EXPECT_EQ(dlg.result(), 1);
  }
  EXPECT_EQ(saved, 1);
  const QByteArray text = SettingsText();
  // The values are written as plain 0 and 1.
  EXPECT_TRUE(text.contains("[Options]\nShowBallonTips=0\nStartInBackground=1\n")) << text.constData();
  // Neither bool words nor serialized variants may appear, so other readers of the file find plain
  // numbers.
  EXPECT_FALSE(text.contains("true") || text.contains("false") || text.contains("@Variant"))
      << text.constData();
  // A new dialog reads back what OK saved; it needs no callback.
  TdlgOptions again(prefs, {});
  again.show();
  EXPECT_TRUE(Child<QCheckBox>(&again, "cbxStartInBG")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&again, "cbxShowBallonTips")->isChecked());
}

TEST_F(Dialogs, TheUpdateNoticeRewritesItsSettingOnClose) {
  {
    TdlgLiveUpdate dlg(prefs);
    // The markup is passed in as text.
    dlg.AddMessageLine("Version 2.1 <b>is out</b>");
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Quorvel Live Update");
    // The start-up box is hidden in this notice.
    EXPECT_TRUE(Child<QCheckBox>(&dlg, "cbxAtStart")->isHidden());
    EXPECT_EQ(dlg.MessageText(), "Version 2.1 <b>is out</b>");  // plain text, never markup
    Child<QPushButton>(&dlg, "btnCancel")->click();
    EXPECT_EQ(dlg.result(), 2);
  }
  // The "missing" default tells an absent key from one that was written: Cancel still writes
  // LiveUpdate as "0".
  EXPECT_EQ(registry.ReadString("Options", "LiveUpdate", "missing"), "0");
  prefs.SetLiveUpdate(true);
  TdlgLiveUpdate dlg(prefs);
  dlg.show();
  Child<QPushButton>(&dlg, "btnUpdateNow")->click();
  EXPECT_EQ(dlg.result(), 1);
  // Closing through Update Now writes "1", so the setting is rewritten each time the notice
  // closes.
  EXPECT_EQ(registry.ReadString("Options", "LiveUpdate", "missing"), "1");
}

TEST_F(Dialogs, TheAboutBoxShowsItsPictureAndVersion) {
  TdlgAboutBox dlg;
  dlg.show();
  ASSERT_FALSE(dlg.Picture().isNull());
  // The picture decoded at its full size.
  EXPECT_EQ(dlg.Picture().size(), QSize(546, 259));
  const QColor corner = dlg.Picture().pixelColor(5, 5);  // the blue of its background
  // Checks the colours loosely, blue at least 60 above red, rather than an exact pixel.
  EXPECT_GT(corner.blue(), corner.red() + 60);
  EXPECT_EQ(dlg.VersionText(), "Version : 2.0.0");
  // One number, the build's: the About box shows the project's version.
  EXPECT_EQ(ProgramVersionText(), "2.0.0");
  EXPECT_TRUE(Child<QLabel>(&dlg, "lblBeta")->isHidden());
  EXPECT_EQ(Child<QPushButton>(&dlg, "btnWebSite")->toolTip(), "Go to Quorvel Website");
  std::vector<QUrl> opened;
  // Replaces the desktop handler, so the click only records the address and opens nothing. It is
  // reset right after the click.
  quorvel::ui::SetDesktopHandler([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  Child<QPushButton>(&dlg, "btnWebSite")->click();
  quorvel::ui::SetDesktopHandler(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].scheme(), "https");
  Child<QPushButton>(&dlg, "OKButton")->click();
  EXPECT_EQ(dlg.result(), 1);
}

TEST_F(Dialogs, JpegDecodingRefusesWhatIsNotAPicture) {
  QString error;
  QFile file(":/about/AboutPicture.jpg");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray jpeg = file.readAll();
  // Three bad inputs: nothing, plain text, and the first third of a real JPEG. A truncated JPEG
  // may still give a partial image, so an error text is only demanded when the image is null.
  for (const QByteArray& bad : {QByteArray(), QByteArray("not a picture"), jpeg.left(jpeg.size() / 3)}) {
    const QImage image = DecodeJpeg(bad, error);
    if (image.isNull()) {
      EXPECT_FALSE(error.isEmpty());
    }
  }
  EXPECT_TRUE(DecodeJpeg("not a picture", error).isNull());
}

TEST_F(Dialogs, ExtractToFolderAndPasswordPrompt) {
  TdlgGetFolder folder;
  folder.SetSource("/media/usb/Docs.zip");
  folder.SetFolder("/home/u/restore");
  folder.show();
  EXPECT_EQ(folder.windowTitle(), "Select Destination Folder To Extract To");
  // The folder is to be opened after extracting.
  EXPECT_TRUE(folder.OpenFolder());
  // An empty next folder acts as a cancelled browse.
  SetNextBrowseFolder("");  // cancelled: the folder stays
  Child<QPushButton>(&folder, "btnChange")->click();
  EXPECT_EQ(folder.Folder(), "/home/u/restore");
  SetNextBrowseFolder("/tmp/elsewhere/");
  Child<QPushButton>(&folder, "btnChange")->click();
  // The trailing slash of the chosen folder is dropped.
  EXPECT_EQ(folder.Folder(), "/tmp/elsewhere");
  EXPECT_EQ(Child<QPushButton>(&folder, "btnOK")->text(), "&Extract");
  Child<QPushButton>(&folder, "btnOK")->click();
  EXPECT_EQ(folder.result(), 1);

  TdlgGetPassword password;
  password.SetPrompt("Enter the password of\n/media/usb/Docs.zip");
  password.show();
  EXPECT_TRUE(Child<QPushButton>(&password, "btnHelp")->isHidden());
  auto* edit = Child<QLineEdit>(&password, "edtPassword");
  // The typed password is not shown.
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  edit->setText("pa55");
  Child<QPushButton>(&password, "btnOK")->click();
  EXPECT_EQ(password.result(), 1);
  EXPECT_EQ(password.Password(), "pa55");
}

// The Help button and F1 of each small dialog open its page of the manual. (The test program has
// no manual beside it: the message that says so names the page that was asked for.)
TEST_F(Dialogs, HelpButtonsAndF1OpenTheirPages) {
  // Gives the file name of the page asked for. With a manual present, it reads the viewer's file
  // and closes the viewer. Without one, it takes the text after the last '/' of the not-found
  // message: "The help file cannot be found : <folder>/main-window.html" gives "main-window.html".
  // Any other message is returned whole, so the failure shows it.
  const auto askedPage = [&](const std::function<void()>& ask) {
    const bool manual = QFileInfo(HelpFolder()).isDir();
    const int shown = answers.Texts().size();
    // The message is modal, so its answer is queued first.
    if (!manual) answers.Press(QMessageBox::Ok);
    ask();
    // Gives the message up to 3000 ms to be shown and answered.
    WaitUntil([&] { return answers.Done(); }, 3000);
    if (manual) {
      quorvel::ui::THelpViewer* viewer = quorvel::ui::THelpViewer::Instance();
      const QString file = viewer && viewer->isVisible() ? viewer->CurrentFile() : QString();
      if (viewer) viewer->close();
      return QFileInfo(file).fileName();
    }
    const QString text = answers.Texts().value(shown);
    return text.startsWith("The help file cannot be found : " + HelpFolder() + '/') ? text.section('/', -1)
                                                                                    : text;
  };
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    const char* page;
  };
  const Case cases[] = {
      {"first-start tip", [&] { return std::make_unique<TdlgTipBase>(prefs, "Tip20"); }, "backup-sets.html"},
      {"schedule tip", [&] { return std::make_unique<TdlgTipBase>(prefs, "Tip10"); }, "running-backups.html"},
      {"extract to", [] { return std::make_unique<TdlgGetFolder>(); }, "running-backups.html"},
      {"options", [&] { return std::make_unique<TdlgOptions>(prefs, std::function<void()>()); },
       "main-window.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QDialog> dialog = c.make();
    dialog->show();
    dialog->activateWindow();
    // The button and F1 are tried only once the dialog is the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_EQ(askedPage([&] { Child<QPushButton>(dialog.get(), "btnHelp")->click(); }).toStdString(), c.page);
    // The message box or the viewer took the activation, so the dialog is made active again before
    // F1.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_EQ(askedPage([&] { QTest::keyClick(dialog.get(), Qt::Key_F1); }).toStdString(), c.page);
    dialog->reject();
  }
}

// The pickers start in the folder they are given, in the nearest folder of it that exists when it
// does not, and in the home folder when none is given: never in the program's working folder.
TEST_F(Dialogs, PickersStartInTheHomeFolderOrTheNearestFolderThatExists) {
  const QString root = QString::fromStdString(tmp.Str());
  const QString home = root + "/home";
  ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(root + "/usb/docs"));
  EnvGuard env;
  // HOME points into the test's folder, so "the home folder" is one the test can check.
  env.Set("HOME", home.toStdString());
  struct Picker {
    const char* name;
    std::function<void(const QString&)> open;
  };
  const Picker pickers[] = {
      {"folder",
       [](const QString& start) {
         QString folder = start;
         BrowseForFolder(folder);
       }},
      {"files", [](const QString& start) { SelectFilesToAdd(start); }},
      {"archive",
       [](const QString& start) { quorvel::ui::GetOpenFileName(nullptr, "Open", start, "Zip (*.zip)"); }},
      {"extract to",
       [](const QString& start) { quorvel::ui::GetExistingFolder(nullptr, "Extract To", start); }},
  };
  const std::pair<QString, QString> starts[] = {
      {"", home}, {root + "/usb/docs", root + "/usb/docs"}, {root + "/usb/gone/deeper/", root + "/usb"}};
  for (const Picker& picker : pickers) {
    for (const auto& [start, expected] : starts) {
      SCOPED_TRACE(std::string(picker.name) + " from \"" + start.toStdString() + "\"");
      // Stays "no dialog" when no dialog appears.
      QString seen = "no dialog";
      answers.Then([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // Records the start folder, or the class name when the dialog is not a QFileDialog. Then
        // it closes the dialog.
        seen = dialog ? dialog->directory().absolutePath() : w->metaObject()->className();
        static_cast<QDialog*>(w)->reject();
      });
      picker.open(start);
      EXPECT_EQ(seen.toStdString(), expected.toStdString());
    }
  }
  // The log is saved as "Log.rtf" in the home folder unless the user goes elsewhere.
  QString seen;
  answers.Then([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    seen = dialog ? dialog->directory().absolutePath() : w->metaObject()->className();
    static_cast<QDialog*>(w)->reject();
  });
  // A bare file name with no folder starts in home.
  quorvel::ui::GetSaveFileName(nullptr, "Save Log", "Log.rtf", "Rich Text (*.rtf)", "rtf");
  EXPECT_EQ(seen.toStdString(), home.toStdString());
}

}  // namespace
