// A data module on a fresh folder with a preferences file of its own, and a quick way to add sets.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>

#include "FakeClock.h"
#include "FakeSecretStore.h"
#include "TempFolder.h"
#include "UdmodMain.h"

class SetsFixture {
 public:
  SetsFixture() { Open(); }

  // (Re)opens the data module on the same folder and preferences file, as a restart does.
  void Open() {
    dm.reset();
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{Path("appdata"), Path("Quorvel.conf"), &secrets, &clock});
    dm->DataModuleCreate();
  }
  QString Path(const char* name) const { return QString::fromStdString((tmp.Path() / name).string()); }
  TStoreTable& Main() { return dm->tblBackupSetMain; }

  // Adds a set with one source; returns its ID.
  int AddSet(const QString& name, const QString& folder = "/srv/backups/", bool selected = true) {
    Main().Append();
    Main().SetValue("Name", name);
    Main().SetValue("BackupFolder", folder);
    Main().SetValue("Selected", selected);
    dm->tblBackupSetDetail.Append();
    dm->tblBackupSetDetail.SetValue("FoldersToBackup", Path("source") + "/*.*");
    dm->PostAll();
    return Main().AsInteger("ID");
  }
  void Edit(int id, const char* field, const QVariant& value) {
    Main().Locate("ID", id);
    Main().Edit();
    Main().SetValue(field, value);
    Main().Post();
  }

  ScopedTempFolder tmp;
  FakeSecretStore secrets;
  FakeClock clock;
  std::unique_ptr<TdmodMain> dm;
};
