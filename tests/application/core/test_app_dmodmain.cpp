// The backup-set store: creation, new-row defaults, the set rules, duplicate, delete, IDs, restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QLocale>
#include <QTime>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "BackupSet.h"
#include "BackupSetSchema.h"
#include "FakeSecretStore.h"
#include "Gate.h"
#include "TempFolder.h"
#include "UdmodMain.h"

namespace {

class BackupSetStore : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }

  void Start(const QString& appData = {}) {
    dm.reset();
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{appData.isEmpty() ? AppData() : appData, Path("Quorvel.conf"), &secrets, nullptr});
    dm->OnError = [this](const QString& text) { errors << text; };
    started = dm->DataModuleCreate();
  }
  void Restart() { Start(); }

  QString Path(const char* name) const { return QString::fromStdString((tmp.Path() / name).string()); }
  QString AppData() const { return Path("appdata"); }
  TStoreTable& Main() { return dm->tblBackupSetMain; }
  TStoreTable& Detail() { return dm->tblBackupSetDetail; }

  // Appends a set with the given name and file rows, and posts it.
  int AddSet(const QString& name, const QStringList& files = {}) {
    Main().Append();
    Main().SetValue("Name", name);
    for (const QString& file : files) {
      Detail().Append();
      Detail().SetValue("FoldersToBackup", file);
    }
    dm->PostAll();
    return Main().AsInteger("ID");
  }
  QStringList Files() {
    QStringList list;
    for (Detail().First(); !Detail().Eof(); Detail().Next()) list << Detail().AsString("FoldersToBackup");
    return list;
  }
  QVariant Sql(const QString& query, const QVariantList& params = {}) {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    return db.QueryValue(query, params);
  }
  // Leaves a database file in the data folder under `appData`, as another program or an older
  // version would have left it, and returns its bytes.
  QByteArray MakeDatabase(const QString& appData, const QString& script) {
    const std::filesystem::path folder = appData.toStdString() + "/Morlaine/Quorvel/Data";
    std::filesystem::create_directories(folder);
    TStoreDatabase db;
    db.Open(QString::fromStdString((folder / "Quorvel.db").string()));
    db.ExecuteScript(script.toUtf8().constData());
    db.Close();
    return FileBytes(folder / "Quorvel.db");
  }
  static QByteArray FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Start-up refused the damaged database with SQLite's word for it and left the file as it was.
  void ExpectRefusedAsMalformed(const std::filesystem::path& file, const QByteArray& bytes) {
    EXPECT_FALSE(started);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], "Database Engine Error # 11 database disk image is malformed (" +
                             QString::fromStdString(file.string()) + ")");
    dm.reset();
    EXPECT_EQ(FileBytes(file), bytes);
  }
  QString ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return {};
  }

  ScopedTempFolder tmp;
  FakeSecretStore secrets;
  std::unique_ptr<TdmodMain> dm;
  QStringList errors;
  bool started = false;
};

mode_t ModeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.toUtf8().constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

}  // namespace

TEST_F(BackupSetStore, FirstStartCreatesAPrivateFolderTheTablesAndIndexes) {
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  const QString folder = AppData() + "/Morlaine/Quorvel/Data";
  EXPECT_EQ(dm->DataFolder(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(dm->DatabaseFile()), 0600u);
  EXPECT_EQ(dm->LastID(), 0);
  EXPECT_TRUE(Main().IsEmpty());
  EXPECT_EQ(Main().IndexName(), "ByName");
  EXPECT_EQ(dm->SortField(), "Name");
  EXPECT_EQ(dm->tblBackupSetMain2.IndexName(), "ByNextBackupDate");
  EXPECT_EQ(Main().FieldNames().size(), 46);  // the 45 columns and the row identifier
  EXPECT_EQ(Sql("PRAGMA user_version").toInt(), kBackupSetSchemaVersion);
  EXPECT_EQ(Sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                "AND tbl_name = 'BackupSetMain' AND sql IS NOT NULL ORDER BY name)")
                .toString(),
            "ByBackupFolder ByLastBackupDate ByName ByNextBackupDate BySelected ByStatus ByStatusID");

  // Running the script on an existing store changes nothing.
  AddSet("Docs");
  Restart();
  ASSERT_TRUE(started);
  EXPECT_EQ(Main().RecordCount(), 1);
}

TEST_F(BackupSetStore, NewSetCarriesExactlyTheDefaults) {
  Main().Append();
  EXPECT_EQ(Main().AsInteger("ID"), 1);
  EXPECT_EQ(Main().AsString("Name"), "My Backup Set 1");
  EXPECT_EQ(Main().AsString("Remarks"),
            "Backup Set Created : " + QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
  const std::pair<const char*, QVariant> expected[] = {
      {"Status", "Not Backed Up"},
      {"StatusID", 0},
      {"VersioningType", 1},
      {"VersioningDelOld", 1},
      {"VersioningNoToKeep", 3},
      {"CompressionType", 1},
      {"StoreFolderOptionID", 0},
      {"EncryptionTypeID", 0},
      {"BackupTypeID", 1},
      {"SchdTypeID", 0},
      {"SchdNextBackUpTime", QTime(17, 0)},
      {"SchdInterval", 2},
      {"SchdDayOfMonth", 32},
      {"SchdIsMon", false},
      {"SchdIsTue", false},
      {"SchdIsWed", false},
      {"SchdIsThu", false},
      {"SchdIsFri", true},
      {"SchdIsSat", false},
      {"SchdIsSun", false},
      {"DestinationTypeID", 0},
      {"FTPPort", 21},
      {"FTPIsPassive", true},
      {"FTPProxyEnabled", false},
      {"FTPProxyPort", 21},
      {"FTPProxyTypeID", 0},
  };
  QStringList withValue = {"ID", "Name", "Remarks", "RecordID"};
  for (const auto& [field, value] : expected) {
    EXPECT_EQ(Main().Value(field), value) << field;
    withValue << field;
  }
  for (const QString& field : Main().FieldNames()) {
    if (!withValue.contains(field)) {
      EXPECT_TRUE(Main().IsNull(field)) << field.toStdString();
    }
  }
  dm->PostAll();
  Main().Append();
  EXPECT_EQ(Main().AsString("Name"), "My Backup Set 2");
  Main().Cancel();
}

TEST_F(BackupSetStore, NameRule) {
  Main().Append();
  Main().SetValue("Name", "Weekly Docs - 2");
  for (const char* bad :
       {"a\\b", "A/B", "c:d", "x*", "why?", "say \"hi\"", "<x", "x>", "a|b", "Weekly.Docs"}) {
    EXPECT_EQ(ErrorOf([&] { Main().SetValue("Name", bad); }).toStdString(),
              "Backup Set name cannot contain any of the characters : \\ / : * ? \" < > |.")
        << bad;
    EXPECT_EQ(Main().AsString("Name"), "Weekly Docs - 2");
  }
  for (const char* blank : {"", "   "}) {
    Main().SetValue("Name", blank);
    EXPECT_EQ(ErrorOf([&] { dm->PostAll(); }).toStdString(), TdmodMain::kEmptyNameMessage)
        << "'" << blank << "'";
    EXPECT_EQ(Main().State(), TDataSetState::dsInsert);
  }
  Main().Clear("Name");
  EXPECT_FALSE(ErrorOf([&] { dm->PostAll(); }).isEmpty());
  Main().SetValue("Name", "Weekly Docs - 2");
  dm->PostAll();
  EXPECT_EQ(Sql("SELECT Name FROM BackupSetMain").toString(), "Weekly Docs - 2");
}

TEST_F(BackupSetStore, DestinationGetsOneTrailingSeparatorUnlessEmpty) {
  const std::pair<QVariant, QVariant> cases[] = {
      {"/media/backups", "/media/backups/"},
      {"/media/backups/", "/media/backups/"},
      {QVariant(), QVariant()},
      {"", ""},
  };
  for (const auto& [given, stored] : cases) {
    Main().Append();
    Main().SetValue("BackupFolder", given);
    dm->PostAll();
    EXPECT_EQ(Main().Value("BackupFolder"), stored) << given.toString().toStdString();
  }
}

TEST_F(BackupSetStore, PasswordGoesToTheSecretStoreOnly) {
  Main().Append();
  Main().SetValue("Name", "Secret");
  Main().SetValue("EncryptionTypeID", 1);
  Main().SetValue("EncryptionPassword", "pa55word");
  dm->PostAll();
  const int id = Main().AsInteger("ID");
  EXPECT_TRUE(Sql("SELECT EncryptionPassword FROM BackupSetMain").isNull());
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "pa55word");

  // No store answering: saving is refused with a message that does not hold the password.
  secrets.available = false;
  Main().Edit();
  Main().SetValue("EncryptionPassword", "n3w-pass");
  const QString message = ErrorOf([&] { dm->PostAll(); });
  EXPECT_TRUE(message.startsWith("The password cannot be saved")) << message.toStdString();
  EXPECT_FALSE(message.contains("n3w-pass"));
  Main().Cancel();
  secrets.available = true;

  // Switching encryption off drops the stored password.
  Main().Edit();
  Main().SetValue("EncryptionTypeID", 0);
  dm->PostAll();
  EXPECT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::NotFound);
}

TEST_F(BackupSetStore, DuplicateCopiesTheSetItsFilesInOrderAndItsPassword) {
  for (int i = 1; i <= 3; ++i) AddSet(QString("Set %1").arg(i), {QString("/s%1").arg(i)});
  const QDateTime lastRun(QDate(2009, 3, 3), QTime(9, 5));
  Main().Append();
  Main().SetValue("Name", "Docs");
  Main().SetValue("BackupFolder", "/media/b");
  Main().SetValue("BackupTypeID", 0);
  Main().SetValue("EncryptionTypeID", 1);
  Main().SetValue("EncryptionPassword", "s3cret");
  Main().SetValue("SchdTypeID", 3);
  Main().SetValue("SchdNextBackup", lastRun.addDays(7));
  Main().SetValue("LastBackUp", lastRun);
  Main().SetValue("Log", "{\\rtf1 run}");
  Main().SetValue("StatusID", 3);
  Main().SetValue("Status", "Done : Files Backed Up : 3");
  for (const char* file : {"/home/u/z.txt", "/home/u/a/*.*", "/home/u/m.doc"}) {
    Detail().Append();
    Detail().SetValue("FoldersToBackup", file);
    Detail().SetValue("OthersText", QString(file).toUpper());
  }
  dm->PostAll();
  ASSERT_EQ(Main().AsInteger("ID"), 4);
  for (int i = 5; i <= 9; ++i) AddSet(QString("Later %1").arg(i));
  ASSERT_TRUE(Main().Locate("ID", 4));

  dm->DuplicateSet();
  EXPECT_EQ(Main().State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Main().AsInteger("ID"), 10);
  EXPECT_EQ(Main().AsString("Name"), "Docs - Copy");
  EXPECT_EQ(Main().AsInteger("StatusID"), 0);
  EXPECT_EQ(Main().AsString("Status"), "Not Backed Up");
  EXPECT_TRUE(Main().AsString("Remarks").startsWith("Backup Set Created : "));
  EXPECT_EQ(Files(), QStringList({"/home/u/z.txt", "/home/u/a/*.*", "/home/u/m.doc"}));
  EXPECT_EQ(Detail().AsString("OthersText"), "/HOME/U/M.DOC");
  // A copy has not been backed up: no attempt and no log of the original's.
  for (const char* field : {"LastBackUp", "Log", "RLog"}) EXPECT_TRUE(Main().IsNull(field)) << field;
  const QStringList own = {"ID",       "Name",       "Remarks", "Status", "StatusID",
                           "RecordID", "LastBackUp", "Log",     "RLog"};
  const QStringList fields = Main().FieldNames();
  QVariantList copy;
  for (const QString& f : fields) copy << Main().Value(f);
  ASSERT_TRUE(Main().Locate("ID", 4));
  for (int i = 0; i < fields.size(); ++i) {
    if (!own.contains(fields[i])) {
      EXPECT_EQ(Main().Value(fields[i]), copy[i]) << fields[i].toStdString();
    }
  }
  EXPECT_EQ(Files().size(), 3);  // the source keeps its own rows
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(10, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "s3cret");
}

// A set written in its typed form comes back as it was, empty values included, and the store's
// rules still apply to it (the destination's trailing separator).
TEST_F(BackupSetStore, ATypedSetIsStoredAndReadBack) {
  TBackupSet full;
  full.Name = "Docs";
  full.Remarks = "two\nlines";
  full.StoreFolderOptionID = 1;
  full.BackupFolder = "/media/usb/";
  full.BackupTypeID = 0;
  full.VersioningType = 1;
  full.VersioningDelOld = 0;
  full.VersioningNoToKeep = 7;
  full.EncryptionTypeID = 0;
  full.SchdTypeID = 3;
  full.SchdNextBackUpDate = QDate(2026, 5, 15);
  full.SchdNextBackUpTime = QTime(17, 30);
  full.SchdInterval = 4;
  full.SchdWeekdays = {true, false, false, true, false, false, true};
  full.SchdDayOfMonth = 32;
  TBackupSet empty;
  empty.Name = "Nothing";
  for (const TBackupSet& written : {full, empty}) {
    SCOPED_TRACE(written.Name.toStdString());
    Main().Append();
    WriteBackupSet(Main(), written);
    dm->PostAll();
    const int id = Main().AsInteger("ID");
    Restart();
    ASSERT_TRUE(Main().Locate("ID", id));
    TBackupSet read = ReadBackupSet(Main());
    EXPECT_EQ(read.ID, id);
    EXPECT_EQ(read.Status, "Not Backed Up");
    read.ID = 0;
    read.Status.clear();
    read.StatusID = 0;
    EXPECT_TRUE(read == written);
  }
  // A destination without its trailing separator gets one when the row is posted.
  TBackupSet set = full;
  set.BackupFolder = "/media/usb";
  Main().Append();
  WriteBackupSet(Main(), set);
  dm->PostAll();
  EXPECT_EQ(ReadBackupSet(Main()).BackupFolder, "/media/usb/");
}

TEST_F(BackupSetStore, AnEditStoresOnlyWhatItChangedFromTheSetItLoaded) {
  const int id = AddSet("Docs");
  const TBackupSet opened = ReadBackupSet(Main());
  // Meanwhile the set gets a password.
  Main().Edit();
  Main().SetValue("EncryptionTypeID", 2);
  Main().SetValue("EncryptionPassword", "Secret");
  dm->PostAll();

  TBackupSet edited = opened;
  edited.Remarks = "New remarks";
  WriteBackupSet(Main(), edited, &opened);
  dm->PostAll();
  TBackupSet stored = ReadBackupSet(Main());
  EXPECT_EQ(stored.Remarks, "New remarks");
  EXPECT_EQ(stored.EncryptionTypeID, 2);
  QString password, error;
  ASSERT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
  EXPECT_EQ(password, "Secret");

  // An edit that turns the encryption off takes the password along.
  stored.EncryptionPassword = password;
  edited = stored;
  edited.EncryptionTypeID = 0;
  edited.EncryptionPassword.clear();
  WriteBackupSet(Main(), edited, &stored);
  dm->PostAll();
  EXPECT_EQ(ReadBackupSet(Main()).EncryptionTypeID, 0);
  EXPECT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::NotFound);
}

// A data folder reached through a link (a home folder under /var/home, XDG_DATA_HOME on another
// disk) is opened where it lies, and the sets' passwords stay under the database's name as it is
// reached, which earlier starts used too. A database file that is itself a link is still refused.
TEST_F(BackupSetStore, ADataFolderReachedThroughALinkIsOpenedWhereItLies) {
  dm.reset();
  std::filesystem::create_directories(tmp.Path() / "real");
  std::filesystem::create_directory_symlink(tmp.Path() / "real", tmp.Path() / "home");
  const QString linked = Path("home") + "/share";
  const QString real = QString::fromStdString(std::filesystem::canonical(tmp.Path() / "real").string()) +
                       "/share/Morlaine/Quorvel/Data";
  Start(linked);
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  EXPECT_EQ(dm->DataFolder(), real);
  EXPECT_EQ(dm->DatabaseFile(), real + "/Quorvel.db");
  Main().Append();
  Main().SetValue("Name", "Docs");
  Main().SetValue("EncryptionTypeID", 1);
  Main().SetValue("EncryptionPassword", "pw");
  dm->PostAll();
  const int id = Main().AsInteger("ID");
  ASSERT_EQ(secrets.secrets.size(), 1u);
  EXPECT_EQ(secrets.secrets.begin()->first.section('#', 0, 0), linked + "/Morlaine/Quorvel/Data/Quorvel.db");

  Start(linked);
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  QString password, error;
  EXPECT_EQ(dm->ReadSetPassword(id, password, error), quorvel::ui::TSecretStore::TStatus::Ok)
      << error.toStdString();
  EXPECT_EQ(password, "pw");

  dm.reset();
  const std::filesystem::path file = real.toStdString() + "/Quorvel.db";
  std::filesystem::rename(file, tmp.Path() / "elsewhere.db");
  std::filesystem::create_symlink(tmp.Path() / "elsewhere.db", file);
  errors.clear();
  Start(linked);
  EXPECT_FALSE(started);
  EXPECT_FALSE(errors.isEmpty());
}

TEST_F(BackupSetStore, DeleteTakesTheFilesAndThePasswordAlong) {
  AddSet("Keep", {"/k1", "/k2"});
  Main().Append();
  Main().SetValue("Name", "Drop");
  Main().SetValue("EncryptionTypeID", 1);
  Main().SetValue("EncryptionPassword", "pw");
  Detail().Append();
  Detail().SetValue("FoldersToBackup", "/d1");
  dm->PostAll();
  const int dropId = Main().AsInteger("ID");
  ASSERT_EQ(secrets.secrets.size(), 1u);

  Main().Delete();
  EXPECT_TRUE(secrets.secrets.empty());
  EXPECT_EQ(Sql("SELECT count(*) FROM BackupSetDetail WHERE MainID = ?1", {dropId}).toInt(), 0);
  EXPECT_EQ(Sql("SELECT group_concat(FoldersToBackup) FROM BackupSetDetail").toString(), "/k1,/k2");
  ASSERT_TRUE(Main().Locate("Name", "Keep"));
  EXPECT_EQ(Files(), QStringList({"/k1", "/k2"}));
}

// A deletion that the database refuses at the set's own row (another program takes the database
// meanwhile, the disk fills) leaves the set as it was, its file rows with it: not a set that the
// grid still shows whole and whose next backup finds no source. With and without a password (whose
// removal goes in a transaction with the row).
TEST_F(BackupSetStore, ADeletionRefusedAtTheSetsRowKeepsTheSetsFiles) {
  struct Case {
    const char* what;
    bool encrypted;
    const char* refused;  // the statement the database refuses
    int code;
  };
  const Case cases[] = {
      {"held at the row", false, "DELETE FROM \"BackupSetMain\"", SQLITE_BUSY},
      {"full at the row", false, "DELETE FROM \"BackupSetMain\"", SQLITE_FULL},
      {"held as the row's transaction begins", true, "BEGIN", SQLITE_BUSY},
      {"full as the row's transaction ends", true, "COMMIT", SQLITE_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Main().Append();
    Main().SetValue("Name", QString("Docs %1").arg(&c - cases));
    if (c.encrypted) {
      Main().SetValue("EncryptionTypeID", 1);
      Main().SetValue("EncryptionPassword", "pw");
    }
    for (const char* file : {"/home/u/a/*.*", "/home/u/b/*.*"}) {
      Detail().Append();
      Detail().SetValue("FoldersToBackup", file);
    }
    dm->PostAll();
    const int id = Main().AsInteger("ID");
    dm->SetStoreFaults([&c](const QString& statement) {
      return statement.startsWith(QLatin1String(c.refused)) ? c.code : SQLITE_OK;
    });
    EXPECT_THROW(Main().Delete(), EDatabaseError);
    dm->SetStoreFaults(nullptr);
    EXPECT_EQ(Sql("SELECT count(*) FROM BackupSetMain WHERE ID = ?1", {id}).toInt(), 1);
    EXPECT_EQ(
        Sql("SELECT group_concat(FoldersToBackup) FROM BackupSetDetail WHERE MainID = ?1", {id}).toString(),
        QString("/home/u/a/*.*,/home/u/b/*.*"));
  }
}

TEST_F(BackupSetStore, IdsAreNeverSharedAndNoSetInheritsFiles) {
  AddSet("A");
  AddSet("B", {"/b"});
  const int c = AddSet("C", {"/c"});
  ASSERT_EQ(c, 3);

  // The highest set deleted: after a restart its ID comes back, with no rows.
  Main().Delete();
  Restart();
  Main().Append();
  EXPECT_EQ(Main().AsInteger("ID"), 3);
  EXPECT_TRUE(Files().isEmpty());

  // A cancelled new set takes the file rows already posted for it along.
  Detail().Append();
  Detail().SetValue("FoldersToBackup", "/cancelled");
  Detail().Post();
  Main().Cancel();
  EXPECT_EQ(Sql("SELECT count(*) FROM BackupSetDetail WHERE MainID = 3").toInt(), 0);

  // File rows of a set that never got posted (a crash) hold their ID against reuse.
  {
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    db.Execute("INSERT INTO BackupSetDetail (MainID, FoldersToBackup) VALUES (7, '/orphan')");
  }
  Restart();
  EXPECT_EQ(dm->LastID(), 7);
  Main().Append();
  EXPECT_EQ(Main().AsInteger("ID"), 8);
  EXPECT_TRUE(Files().isEmpty());
  Main().Cancel();
}

TEST_F(BackupSetStore, RestartKeepsEverythingAndResetsInterruptedRuns) {
  const QDateTime due(QDate(2030, 1, 2), QTime(3, 4, 5));
  Main().Append();
  Main().SetValue("Name", "Docs");
  Main().SetValue("SchdNextBackup", due);
  Main().SetValue("Selected", true);
  Main().SetValue("StatusID", int(ssInProgress));
  Main().SetValue("Status", "In Progress ...");
  Detail().Append();
  Detail().SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  dm->WriteLastPath(TdmodMain::pkLastDestFolder, "/media/b");
  dm->WriteLastPath(7, "ignored");

  // A second copy of the program on the same store (another program file, another session, the
  // folder reached through a link) is turned away before it reads or writes anything, told how to
  // reach the first; also after a user has cleaned every other file from the data folder, and after
  // SQLite in this process has opened and closed the database again.
  const QByteArray stored = FileBytes(dm->DatabaseFile().toStdString());
  const std::filesystem::path data = AppData().toStdString() + "/Morlaine/Quorvel/Data";
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().filename() != "Quorvel.db") std::filesystem::remove_all(entry.path());
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM BackupSetMain").toInt(), 1);
  std::filesystem::create_directory_symlink(AppData().toStdString(), tmp.Path() / "linked");
  ASSERT_FALSE(dm->StoreKey().isEmpty());
  for (const QString& appData : {AppData(), Path("linked")}) {
    SCOPED_TRACE(appData.toStdString());
    errors.clear();
    auto other = std::make_unique<TdmodMain>(TdmodMain::TConfig{appData, Path("Other.conf"), &secrets});
    other->OnError = [this](const QString& text) { errors << text; };
    EXPECT_FALSE(other->DataModuleCreate());
    EXPECT_TRUE(other->StoreInUse());
    EXPECT_EQ(other->StoreKey(), dm->StoreKey());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  }
  EXPECT_EQ(FileBytes(dm->DatabaseFile().toStdString()), stored);

  // The next start with the store to itself resets it.
  dm.reset();
  Restart();
  ASSERT_TRUE(started);
  EXPECT_EQ(Main().AsString("Name"), "Docs");
  EXPECT_EQ(Main().AsDateTime("SchdNextBackup"), due);
  EXPECT_TRUE(Main().AsBoolean("Selected"));
  EXPECT_EQ(Main().AsInteger("StatusID"), int(ssError));
  EXPECT_EQ(Main().AsString("Status"), kStatusInterrupted);
  EXPECT_EQ(Files(), QStringList({"/home/u/*.*"}));
  EXPECT_EQ(dm->ReadLastPath(TdmodMain::pkLastDestFolder), "/media/b");
  EXPECT_EQ(dm->ReadLastPath(TdmodMain::pkLastAddFile), "");
  EXPECT_EQ(dm->ReadLastPath(7), "");
}

// The database moved away, or replaced by another file (a copy put back), while a copy of the
// program runs: that copy still writes through the database's name (SQLite's journal beside it),
// so a second copy in the same folder is turned away and makes no file there.
TEST_F(BackupSetStore, SecondCopyIsTurnedAwayAlsoWhenTheDatabaseWasMovedOrReplaced) {
  AddSet("Docs", {"/home/u/*.*"});
  const std::filesystem::path file = dm->DatabaseFile().toStdString();
  const std::filesystem::path moved = file.string() + ".moved";
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "moved away");
    std::filesystem::rename(file, moved);
    if (replaced) std::filesystem::copy_file(moved, file);
    const QByteArray before = replaced ? FileBytes(file) : QByteArray();
    errors.clear();
    TdmodMain other(TdmodMain::TConfig{AppData(), Path("Other.conf"), &secrets});
    other.OnError = [this](const QString& text) { errors << text; };
    EXPECT_FALSE(other.DataModuleCreate());
    EXPECT_TRUE(other.StoreInUse());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(std::filesystem::exists(file), replaced);
    if (replaced) {
      EXPECT_EQ(FileBytes(file), before);
    }
    std::filesystem::remove(file);
    std::filesystem::rename(moved, file);
  }
  // The running copy goes on with its sets.
  Main().Edit();
  Main().SetValue("Remarks", "still here");
  dm->PostAll();
  EXPECT_EQ(Sql("SELECT Remarks FROM BackupSetMain").toString(), "still here");
}

// Another program reading or writing the database (a sync tool, an sqlite3 session) for two
// seconds: start-up and the end of a run wait for it.
TEST_F(BackupSetStore, AnotherProgramHoldingTheDatabaseForAMomentIsWaitedFor) {
  const int id = AddSet("Docs");
  Main().Edit();
  Main().SetValue("StatusID", int(ssInProgress));
  dm->PostAll();
  const QString file = dm->DatabaseFile();
  dm.reset();
  const auto holding = [&file](const char* lock, quorvel::test::Gate& held) {
    return std::thread([&file, lock, &held] {
      TStoreDatabase other;
      other.Open(file);
      other.ExecuteScript(lock);
      held.Open();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      other.ExecuteScript("COMMIT");
    });
  };

  // A writer keeps start-up from reading; start-up writes the interrupted run's status.
  quorvel::test::Gate writing;
  std::thread writer = holding("BEGIN EXCLUSIVE", writing);
  writing.Wait();
  errors.clear();
  Start();
  writer.join();
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  EXPECT_EQ(Main().AsInteger("StatusID"), int(ssError));

  // A reader keeps the run's result from being written.
  quorvel::test::Gate reading;
  std::thread reader = holding("BEGIN; SELECT count(*) FROM BackupSetMain;", reading);
  reading.Wait();
  ASSERT_TRUE(Main().Locate("ID", id));
  Main().Edit();
  Main().SetValue("Status", "Done : Files Backed Up : 4");
  EXPECT_EQ(ErrorOf([this] { dm->PostAll(); }), "");
  reader.join();
  EXPECT_EQ(Sql("SELECT Status FROM BackupSetMain").toString(), "Done : Files Backed Up : 4");
}

TEST_F(BackupSetStore, UnusableDataFolderOrDatabaseEndsStartUp) {
  const QString shutdown =
      "Program will shut down now. Ensure that you have enough disk space and the specified path is not "
      "write protected, then try again";
  std::ofstream(tmp.Path() / "plainfile") << "x";
  errors.clear();
  Start(Path("plainfile"));
  EXPECT_FALSE(started);
  EXPECT_EQ(errors, QStringList({"Unable to create app data folde folder at " + Path("plainfile") +
                                     "/Morlaine/Quorvel/Data",
                                 shutdown}));

  // A database file that is not a database: the file is named, and no room or permission would
  // mend it. A database that cannot be made (or locked) is a matter of room or permission.
  const struct {
    const char* appData;
    std::function<void(const std::filesystem::path&)> make;
    const char* error;
    QString last;
  } cases[] = {
      {"broken", [](const auto& file) { std::ofstream(file) << std::string(4096, 'x'); },
       "Database Engine Error # 26 file is not a database", "Program will shut down now."},
      {"folder", [](const auto& file) { std::filesystem::create_directory(file); },
       "Unable to lock the database ", shutdown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appData);
    const std::filesystem::path file = tmp.Path() / c.appData / "Morlaine/Quorvel/Data/Quorvel.db";
    ASSERT_TRUE(std::filesystem::create_directories(file.parent_path()));
    c.make(file);
    errors.clear();
    Start(Path(c.appData));
    EXPECT_FALSE(started);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(c.error)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromStdString(file.string()))) << errors[0].toStdString();
    EXPECT_EQ(errors[1], c.last);
  }
}

TEST_F(BackupSetStore, DatabaseWithOtherTablesIsRefusedAndLeftAsItWas) {
  const QString script = kBackupSetCreationScript;
  auto edited = [&](const QString& from, const QString& to) {
    QString changed = script;
    EXPECT_TRUE(changed.contains(from)) << from.toStdString();
    return changed.replace(from, to);
  };
  const struct {
    const char* what;
    QString script;
    const char* message;  // part of the error shown
  } cases[] = {
      {"a main table of three columns",
       "CREATE TABLE \"BackupSetMain\" (\"ID\" INTEGER, \"Name\" VARCHAR(100), \"Selected\" BOOLEAN); "
       "INSERT INTO \"BackupSetMain\" VALUES (1, 'Docs', 1);",
       "table BackupSetMain has no column DestinationTypeID, "},
      {"detail table without a column", edited(",\n  \"OthersInt\" INTEGER", ""),
       "table BackupSetDetail has no column OthersInt"},
      {"a column of another type", edited("\"MainID\" INTEGER,", "\"MainID\" TEXT,"),
       "table BackupSetDetail holds other types in MainID"},
      {"an index on other columns",
       edited("\"ByName\" ON \"BackupSetMain\" (\"Name\")", "\"ByName\" ON \"BackupSetMain\" (\"Status\")"),
       "index ByName is not on the columns Name of table BackupSetMain"},
      {"a newer schema version", script + "PRAGMA user_version = 3;",
       "was made by a newer version of Quorvel (schema 3)"},
      {"a negative schema version", script + "PRAGMA user_version = -1;",
       "was made by an unknown version of Quorvel (schema -1)"},
      // A database of this version had both tables: one that is gone is damage, not a first start.
      {"a current database without its main table",
       script + "PRAGMA user_version = 1; INSERT INTO \"BackupSetDetail\" (\"MainID\") VALUES (1);"
                "DROP TABLE \"BackupSetMain\";",
       "table BackupSetMain is missing"},
      {"a current database without its file lists",
       script + "PRAGMA user_version = 1; INSERT INTO \"BackupSetMain\" (\"ID\") VALUES (1);"
                "DROP TABLE \"BackupSetDetail\";",
       "table BackupSetDetail is missing"},
      // So did a database made before versions were recorded: only a file with nothing in it is new.
      {"an older database without its file lists",
       script + "INSERT INTO \"BackupSetMain\" (\"ID\") VALUES (1); DROP TABLE \"BackupSetDetail\";",
       "table BackupSetDetail is missing"},
      {"an older database without its main table",
       script + "INSERT INTO \"BackupSetDetail\" (\"MainID\") VALUES (1); DROP TABLE \"BackupSetMain\";",
       "table BackupSetMain is missing"},
      {"a database of another program", "CREATE TABLE \"Notes\" (\"Text\" TEXT);",
       "table BackupSetDetail is missing; table BackupSetMain is missing"},
      // Nothing to refuse in what exists, but the creation fails half-way: none of it stays.
      {"an index name taken by a view",
       edited("CREATE INDEX IF NOT EXISTS \"ByNextBackupDate\" ON \"BackupSetMain\" (\"SchdNextBackup\");",
              "CREATE VIEW \"ByNextBackupDate\" AS SELECT 1;"),
       "ByNextBackupDate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString appData = Path("refused") + QString::number(&c - cases);
    const QByteArray before = MakeDatabase(appData, c.script);
    errors.clear();
    Start(appData);
    EXPECT_FALSE(started);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith("Database Engine Error # ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(c.message)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(appData)) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "Program will shut down now.");
    dm.reset();
    const std::filesystem::path folder = appData.toStdString() + "/Morlaine/Quorvel/Data";
    EXPECT_EQ(FileBytes(folder / "Quorvel.db"), before);
    EXPECT_FALSE(std::filesystem::exists(folder / "Quorvel.db-journal"));
  }
}

TEST_F(BackupSetStore, DamageInAPageNoStartUpStepReadsIsRefusedAndLeftAsItWas) {
  // A long Remarks value lies in overflow pages that only a read of the whole row reaches; the
  // set is not the first in any order.
  AddSet("A");
  AddSet("Z");
  Main().Edit();
  Main().SetValue("Remarks", QString(20000, 'R'));
  dm->PostAll();
  const std::filesystem::path file = dm->DatabaseFile().toStdString();
  dm.reset();

  QByteArray bytes = FileBytes(file);
  const int pageSize = (uchar(bytes[16]) << 8) | uchar(bytes[17]);
  ASSERT_GT(pageSize, 0);
  int damaged = 0;
  for (qsizetype page = pageSize; page + pageSize <= bytes.size(); page += pageSize) {
    // An overflow page: the number of the next page, then the value's bytes.
    if (bytes.mid(page + 4, 64) != QByteArray(64, 'R')) continue;
    bytes.replace(page, 4, QByteArray(4, '\xff'));
    ++damaged;
    break;
  }
  ASSERT_EQ(damaged, 1);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());

  errors.clear();
  Start();
  ExpectRefusedAsMalformed(file, bytes);
}

// Damage where an index and its table disagree, of the kinds the start-up check tells apart. An index
// wrong in its own entries (one for a row that does not exist, a row left out, a cell that cannot be
// read) is rebuilt from its table, and the user is told once. An index that holds a row under other
// values than the row's own is refused, whichever of the two changed: the index may be the sound copy,
// and rebuilding it from a changed row (a source moved to another set, another destination) would make
// the change permanent. So are a broken page and a table whose rows no longer fit its unique index.
// Each refused file is left as it was.
TEST_F(BackupSetStore, OnlyIndexesWrongInTheirOwnEntriesAreRebuiltAndChangedRowsAreRefused) {
  const int docs = AddSet("Docs", {"/home/u/a/*.*", "/home/u/b/*.*"});
  AddSet("Mail", {"/home/u/mail/*.*"});
  AddSet("Work", {"/home/u/work/*.*"});
  Main().Locate("ID", docs);
  Main().Edit();
  for (const auto& [field, value] : std::initializer_list<std::pair<const char*, QVariant>>{
           {"EncryptionTypeID", 1},
           {"EncryptionPassword", "d0cs pass"},
           {"BackupFolder", "/media/b/"},
           {"Selected", true},
           {"LastBackUp", QDateTime(QDate(2024, 1, 2), QTime(3, 4))},
           {"StatusID", int(ssDone)},
           {"Status", "Done : Files Backed Up : 7"},
           {"SchdNextBackup", QDateTime(QDate(2030, 1, 2), QTime(3, 4))}}) {
    Main().SetValue(field, value);
  }
  dm->PostAll();
  const int secondFile = Sql("SELECT max(ID) FROM BackupSetDetail WHERE MainID = ?1", {docs}).toInt();
  const std::filesystem::path file = dm->DatabaseFile().toStdString();
  dm.reset();
  const QByteArray sound = FileBytes(file);
  const int pageSize = (uchar(sound[16]) << 8) | uchar(sound[17]);
  const std::filesystem::path probe = tmp.Path() / "probe.db";
  const auto writeProbe = [&](const QByteArray& bytes) {
    std::ofstream(probe, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
  };
  const auto rootPage = [&](const QString& object) {
    TStoreDatabase db;
    db.Open(QString::fromStdString(file.string()));
    return db.QueryValue("SELECT rootpage FROM sqlite_master WHERE name = ?1", {object}).toInt();
  };

  // The sound file with the pages of `objects` taken from a copy changed by `change`: only those
  // objects differ, the others still hold what the sound file held.
  const auto spliced = [&](const QString& change, const QStringList& objects) {
    writeProbe(sound);
    {
      TStoreDatabase db;
      db.Open(QString::fromStdString(probe.string()));
      db.ExecuteScript(change.toUtf8().constData());
    }
    const QByteArray changed = FileBytes(probe);
    QByteArray bytes = sound;
    for (const QString& object : objects) {
      const qsizetype page = qsizetype(rootPage(object) - 1) * pageSize;
      const char kind = sound[page];
      EXPECT_TRUE(kind == 0x0a || kind == 0x0d) << object.toStdString() << " spans more than one page";
      bytes.replace(page, pageSize, changed.mid(page, pageSize));
    }
    return bytes;
  };
  const auto passes = [](TStoreDatabase& db, const char* check) {
    return db.QueryValue(check).toString() == "ok";
  };
  // The first change of one byte (xor 1) in the cells of the root page of `object` after which
  // `fits` holds for the file; empty when there is none.
  const auto byteChanged = [&](const QString& object, const std::function<bool(TStoreDatabase&)>& fits) {
    const qsizetype page = qsizetype(rootPage(object) - 1) * pageSize;
    const int cells = (uchar(sound[page + 5]) << 8) | uchar(sound[page + 6]);
    for (qsizetype at = page + cells; cells > 0 && at < page + pageSize; ++at) {
      QByteArray bytes = sound;
      bytes[at] = char(bytes[at] ^ 1);
      writeProbe(bytes);
      try {
        TStoreDatabase check;
        check.Open(QString::fromStdString(probe.string()));
        if (fits(check)) return bytes;
      } catch (const EStoreError&) {
      }
    }
    return QByteArray();
  };
  const auto unreadableIndex = [&](TStoreDatabase& db) {
    if (!passes(db, "PRAGMA quick_check")) return false;
    try {
      db.QueryValue("PRAGMA integrity_check");
    } catch (const EStoreError&) {
      return true;
    }
    return false;
  };
  const auto broken = [&](TStoreDatabase& db) { return !passes(db, "PRAGMA quick_check"); };
  const auto twoSetsWithOneId = [&](TStoreDatabase& db) {
    if (!passes(db, "PRAGMA quick_check") || passes(db, "PRAGMA integrity_check")) return false;
    return db.QueryValue(
                 "SELECT count(*) FROM (SELECT ID FROM BackupSetMain NOT INDEXED GROUP BY ID "
                 "HAVING count(*) > 1)")
               .toInt() > 0;
  };

  struct Case {
    std::string what;
    QByteArray bytes;
    bool rebuilt;
  };
  std::vector<Case> cases;
  {
    TStoreDatabase db;
    db.Open(QString::fromStdString(file.string()));
    for (const QVariantList& row :
         db.Query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
      const QString index = row[0].toString();
      const QString renumber = QString("UPDATE %1 SET rowid = 999 WHERE rowid = (SELECT max(rowid) FROM %1)")
                                   .arg(row[1].toString());
      cases.push_back(
          {index.toStdString() + " names a row that does not exist", spliced(renumber, {index}), true});
    }
  }
  ASSERT_EQ(cases.size(), 10u);
  const QString dropDocs = QString("DELETE FROM BackupSetMain WHERE ID = %1").arg(docs);
  const QString dropFile = QString("DELETE FROM BackupSetDetail WHERE ID = %1").arg(secondFile);
  cases.push_back({"ByName leaves a set out", spliced(dropDocs, {"ByName"}), true});
  cases.push_back({"ByMainID leaves a file out", spliced(dropFile, {"ByMainID"}), true});
  cases.push_back(
      {"ByMainID holds a cell that cannot be read", byteChanged("ByMainID", unreadableIndex), true});
  const QString moveFile = QString("UPDATE BackupSetDetail SET MainID = 0 WHERE ID = %1").arg(secondFile);
  cases.push_back({"a file's set changed in its row", spliced(moveFile, {"BackupSetDetail"}), false});
  cases.push_back({"a file's set changed in ByMainID", spliced(moveFile, {"ByMainID"}), false});
  const QString refolder =
      QString("UPDATE BackupSetMain SET BackupFolder = '/media/c/' WHERE ID = %1").arg(docs);
  cases.push_back({"a set's destination changed in its row", spliced(refolder, {"BackupSetMain"}), false});
  const QString rename = QString("UPDATE BackupSetMain SET Name = 'Dacs' WHERE ID = %1").arg(docs);
  cases.push_back({"a set's name changed in ByName", spliced(rename, {"ByName"}), false});
  cases.push_back({"a broken page of ByName", byteChanged("ByName", broken), false});
  cases.push_back({"two sets with one ID", byteChanged("BackupSetMain", twoSetsWithOneId), false});

  bool toldOnce = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.isEmpty());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(c.bytes.constData(), c.bytes.size());
    {
      TStoreDatabase check;
      check.Open(QString::fromStdString(file.string()));
      bool whole = false;
      try {
        whole = passes(check, "PRAGMA integrity_check");
      } catch (const EStoreError&) {
      }
      ASSERT_FALSE(whole) << "the change left the file sound";
    }
    errors.clear();
    Start();
    if (!c.rebuilt) {
      ExpectRefusedAsMalformed(file, c.bytes);
      EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
      continue;
    }
    ASSERT_TRUE(started) << errors.join('\n').toStdString();
    EXPECT_EQ(errors,
              QStringList({"The indexes of the database " + QString::fromStdString(file.string()) +
                           " did not agree with its tables and have been rebuilt from them. Check "
                           "that your backup sets and their files and folders are as you left them."}));
    EXPECT_EQ(Sql("PRAGMA integrity_check").toString(), "ok");
    // Every set in the grid's order and by due time, with all its files.
    QStringList names, due;
    for (Main().First(); !Main().Eof(); Main().Next()) names << Main().AsString("Name");
    EXPECT_EQ(names, QStringList({"Docs", "Mail", "Work"}));
    for (dm->tblBackupSetMain2.First(); !dm->tblBackupSetMain2.Eof(); dm->tblBackupSetMain2.Next())
      due << dm->tblBackupSetMain2.AsString("Name");
    EXPECT_EQ(due.size(), 3);
    ASSERT_TRUE(Main().Locate("ID", docs));
    EXPECT_EQ(Main().AsString("BackupFolder"), "/media/b/");
    EXPECT_EQ(Files(), QStringList({"/home/u/a/*.*", "/home/u/b/*.*"}));
    QString password, error;
    EXPECT_EQ(dm->ReadSetPassword(docs, password, error), quorvel::ui::TSecretStore::TStatus::Ok);
    EXPECT_EQ(password, "d0cs pass");
    // Said once: the next start finds the file sound.
    if (!toldOnce) {
      toldOnce = true;
      errors.clear();
      Restart();
      EXPECT_TRUE(started);
      EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }
    dm.reset();
  }
}
TEST_F(BackupSetStore, OlderDatabaseIsCompletedInPlace) {
  // Made before versions were recorded, and without some of its indexes: they are made again from
  // the tables, which hold everything.
  const QString older = QString(kBackupSetCreationScript) +
                        "INSERT INTO \"BackupSetMain\" (\"ID\", \"Name\") VALUES (7, 'Docs');"
                        "DROP INDEX \"ByName\"; DROP INDEX \"ByMainID\";";
  MakeDatabase(Path("older"), older);
  Start(Path("older"));
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(Sql("PRAGMA user_version").toInt(), kBackupSetSchemaVersion);
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL").toInt(), 9);
  EXPECT_EQ(Main().AsString("Name"), "Docs");
  EXPECT_EQ(dm->LastID(), 7);
  Detail().Append();
  Detail().SetValue("FoldersToBackup", "/home/u/*.*");
  dm->PostAll();
  EXPECT_EQ(Sql("SELECT MainID FROM BackupSetDetail").toInt(), 7);

  // An empty file held no sets: it becomes a new database.
  const std::filesystem::path empty = tmp.Path() / "empty/Morlaine/Quorvel/Data";
  ASSERT_TRUE(std::filesystem::create_directories(empty));
  std::ofstream(empty / "Quorvel.db").close();
  Start(Path("empty"));
  ASSERT_TRUE(started) << errors.join('\n').toStdString();
  EXPECT_TRUE(Main().IsEmpty());
  EXPECT_EQ(Sql("PRAGMA user_version").toInt(), kBackupSetSchemaVersion);
}

TEST_F(BackupSetStore, EmptyApplicationDataFolderIsRefused) {
  // Nothing is made relative to the current folder (or the root) either.
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::filesystem::path here = tmp.Path() / "cwd";
  std::filesystem::create_directory(here);
  std::filesystem::current_path(here);
  dm.reset();
  dm = std::make_unique<TdmodMain>(TdmodMain::TConfig{QString(), Path("Quorvel.conf"), &secrets});
  dm->OnError = [this](const QString& text) { errors << text; };
  EXPECT_FALSE(dm->DataModuleCreate());
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(errors.isEmpty());
  EXPECT_TRUE(errors[0].startsWith("Unable to create app data folde folder at "));
  EXPECT_TRUE(std::filesystem::is_empty(here));
}

// A folder in the settings file's place: the first change that cannot be saved says so once,
// naming the file; the values changed after it say nothing more.
TEST_F(BackupSetStore, SettingsThatCannotBeSavedAreReportedOnce) {
  std::filesystem::create_directory(tmp.Path() / "Quorvel.conf");
  Restart();
  ASSERT_TRUE(started);
  dm->WriteLastPath(TdmodMain::pkLastAddFolder, "/home/u/docs");
  dm->WriteLastPath(TdmodMain::pkLastDestFolder, "/media/usb");
  dm->Registry().WriteBool("Options", "StartInBackground", true);
  ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
  EXPECT_EQ(errors[0], "The settings cannot be saved to the file " + Path("Quorvel.conf") +
                           ": a folder of that name is in its place. Changes to the settings are lost when "
                           "the program ends.");
}

TEST_F(BackupSetStore, MovingToAnotherSetNotifiesTheWindow) {
  int changes = 0;
  AddSet("A");
  AddSet("B");
  dm->OnCurrentSetChanged = [&changes] { ++changes; };
  Main().First();
  Main().Next();
  EXPECT_EQ(changes, 2);
  dm->OnCurrentSetChanged = nullptr;
}
