// The archive password against the desktop's real secret store: saved through the editor, read back
// after the store layer starts again, and found neither in the database nor in the preferences.
// Runs inside run-with-keyring.sh (a private D-Bus session with GNOME Keyring); the tests of a
// desktop without a secret store run in a session without one, and without a session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>

#include "BrowseForFolder.h"
#include "GuiApp.h"
#include "ModalAnswerer.h"
#include "StoreDatabase.h"
#include "TempFolder.h"
#include "UdlgBackUpSet.h"
#include "UdmodMain.h"
#include "uiSecretStore.h"
#include "ui_UdlgBackUpSet.h"

namespace {

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RealSecretStore, ThePasswordOfASetLivesOnlyInTheKeyring) {
  if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != "1") {
    GTEST_SKIP() << "runs inside its own D-Bus session with GNOME Keyring (run-with-keyring.sh)";
  }
  GuiApp();
  ScopedTempFolder tmp;
  const QString appData = QString::fromStdString((tmp.Path() / "appdata").string());
  const QString settings = QString::fromStdString((tmp.Path() / "Quorvel.conf").string());
  const QString password = QStringLiteral("k3yring-Only pass");
  int id = 0;
  QString databaseFile;
  {
    quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
    TdmodMain dm(TdmodMain::TConfig{appData, settings, &secrets});
    ASSERT_TRUE(dm.DataModuleCreate());
    TdlgBackUpSet dlg(dm);
    ModalAnswerer answers;
    dm.tblBackupSetMain.Append();
    dlg.show();
    auto& f = dlg.Form();
    f.edtBackupName->setText("Keyring");
    SetNextBrowseFolder("/home/u/docs");
    f.Button1->click();
    f.edtBackupFolder->setText("/media/usb/");
    f.cbxEncryptionType->setCurrentIndex(1);
    f.edtPassword->setText(password);
    f.edtPasswordConfirm->setText(password);
    f.btnOK->click();
    ASSERT_EQ(dlg.result(), 1) << answers.Texts().join(" | ").toStdString();
    id = dm.tblBackupSetMain.AsInteger("ID");
    databaseFile = dm.DatabaseFile();
  }

  // The store layer starts again, with a new connection to the keyring.
  quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
  TdmodMain dm(TdmodMain::TConfig{appData, settings, &secrets});
  ASSERT_TRUE(dm.DataModuleCreate());
  QString stored, error;
  ASSERT_EQ(dm.ReadSetPassword(id, stored, error), quorvel::ui::TSecretStore::TStatus::Ok)
      << error.toStdString();
  EXPECT_EQ(stored, password);
  EXPECT_TRUE(dm.tblBackupSetMain.Locate("ID", id));
  EXPECT_TRUE(dm.tblBackupSetMain.IsNull("EncryptionPassword"));
  // Not in the clear anywhere in the data folder or the preferences.
  for (const QString& file : {databaseFile, databaseFile + "-wal", databaseFile + "-journal", settings}) {
    EXPECT_FALSE(Contents(file).contains(password.toUtf8())) << file.toStdString();
  }
  // Deleting the set takes its password out of the keyring.
  dm.tblBackupSetMain.Delete();
  EXPECT_EQ(dm.ReadSetPassword(id, stored, error), quorvel::ui::TSecretStore::TStatus::NotFound);
}

// The keyring's daemon stops (as a hung store does) while a new password of a set is saved: the save
// is refused as one the store did not answer, not as a missing store. Once the daemon goes on and
// carries out what it was asked, the set still has the password it had, also after the program starts
// again, and no other password of the set is left in the keyring. (The program waits 5 seconds here;
// its own minute is longer than the message bus's time limit, after which the store's answer says
// that it did not answer in time.)
TEST(RealSecretStore, AStoppedKeyringChangesNoPasswordBehindTheProgram) {
  if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != "1") {
    GTEST_SKIP() << "runs inside its own D-Bus session with GNOME Keyring (run-with-keyring.sh)";
  }
  GuiApp();
  ScopedTempFolder tmp;
  const QString appData = QString::fromStdString((tmp.Path() / "appdata").string());
  const QString settings = QString::fromStdString((tmp.Path() / "Quorvel.conf").string());
  // The daemon of this test's own session, started by run-with-keyring.sh.
  const pid_t daemon = pid_t(QDBusConnection::sessionBus()
                                 .interface()
                                 ->servicePid(QStringLiteral("org.freedesktop.secrets"))
                                 .value());
  ASSERT_GT(daemon, 0);
  int id = 0;
  {
    quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
    secrets.SetAnswerTime(std::chrono::seconds(5));
    TdmodMain dm(TdmodMain::TConfig{appData, settings, &secrets});
    ASSERT_TRUE(dm.DataModuleCreate());
    dm.tblBackupSetMain.Append();
    dm.tblBackupSetMain.SetValue("Name", "Hung");
    dm.tblBackupSetMain.SetValue("EncryptionTypeID", 1);
    dm.tblBackupSetMain.SetValue("EncryptionPassword", "old pass");
    dm.PostAll();
    id = dm.tblBackupSetMain.AsInteger("ID");

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    dm.tblBackupSetMain.Edit();
    dm.tblBackupSetMain.SetValue("EncryptionPassword", "new pass");
    QString said;
    try {
      dm.PostAll();
    } catch (const EDatabaseError& e) {
      said = e.Message();
    }
    ::kill(daemon, SIGCONT);
    EXPECT_TRUE(
        said.startsWith("The password cannot be saved: the secret store is locked: its unlock prompt was "
                        "not answered within 5 seconds"))
        << said.toStdString();
    dm.tblBackupSetMain.Cancel();
    // Whatever the daemon still carries out comes in now.
    WaitUntil([] { return false; }, 1000);
  }
  quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
  TdmodMain dm(TdmodMain::TConfig{appData, settings, &secrets});
  ASSERT_TRUE(dm.DataModuleCreate());
  WaitUntil([] { return false; }, 1000);  // the keys no set uses are removed
  QString stored, error;
  ASSERT_EQ(dm.ReadSetPassword(id, stored, error), quorvel::ui::TSecretStore::TStatus::Ok)
      << error.toStdString();
  EXPECT_EQ(stored, "old pass");
  TStoreDatabase db;
  db.Open(dm.DatabaseFile());
  EXPECT_EQ(db.QueryValue("SELECT count(*) FROM BackupSetSecret WHERE InUse = 0").toInt(), 0);
}

// A locked keyring: a read says so (whether its unlock prompt is dismissed or never answered),
// rather than that no password is stored.
TEST(RealSecretStore, ALockedKeyringIsNamedAsLocked) {
  if (qEnvironmentVariable("QUORVEL_KEYRING_SESSION") != "1") {
    GTEST_SKIP() << "runs inside its own D-Bus session with GNOME Keyring (run-with-keyring.sh)";
  }
  GuiApp();
  quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
  secrets.SetAnswerTime(std::chrono::seconds(10));
  QString stored, error;
  ASSERT_EQ(secrets.Write(QStringLiteral("locked-set"), QStringLiteral("pass"), error),
            quorvel::ui::TSecretStore::TStatus::Ok)
      << error.toStdString();
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null"),
            0);
  EXPECT_EQ(secrets.Read(QStringLiteral("locked-set"), stored, error),
            quorvel::ui::TSecretStore::TStatus::Locked);
  EXPECT_TRUE(error.startsWith("the secret store is locked")) << error.toStdString();
  EXPECT_TRUE(stored.isEmpty());
  // A write is refused the same way, its unlock prompt dismissed: not as a missing store.
  EXPECT_EQ(secrets.Write(QStringLiteral("locked-set"), QStringLiteral("other"), error),
            quorvel::ui::TSecretStore::TStatus::Locked);
  EXPECT_TRUE(error.startsWith("the secret store is locked")) << error.toStdString();
}

// No secret store in the desktop session (nothing on its message bus answers for one), one that the
// session starts on demand failing to start, or no message bus at all: a read says so in words,
// which a run's log then quotes, never the message bus's own words.
TEST(NoSecretStore, IsSaidInWords) {
  const QString session = qEnvironmentVariable("QUORVEL_KEYRING_SESSION");
  const std::map<QString, std::string> said{
      {"none",
       "no secret store is running: neither a Secret Service (such as GNOME Keyring) nor KWallet is on "
       "the desktop session's message bus"},
      {"fails",
       "no secret store is running: the desktop session's secret store (org.freedesktop.secrets) could "
       "not be started"},
      {"nobus", "no secret store is running: the desktop session has no message bus (D-Bus)"}};
  if (!said.count(session)) {
    GTEST_SKIP() << "runs in a session without a secret store, or without a session bus";
  }
  GuiApp();
  quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel-test"));
  QString stored, error;
  EXPECT_EQ(secrets.Read(QStringLiteral("no-store"), stored, error),
            quorvel::ui::TSecretStore::TStatus::Unavailable);
  EXPECT_EQ(error.toStdString(), said.at(session));
}

}  // namespace
