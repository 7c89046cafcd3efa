// The archive password against the desktop's real secret store: saved through the editor, read back
// after the store layer starts again, and found neither in the database nor in the preferences.
// Runs inside run-with-keyring.sh (a private D-Bus session with GNOME Keyring).
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "BrowseForFolder.h"
#include "GuiApp.h"
#include "ModalAnswerer.h"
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

}  // namespace
