#include "UdmodMain.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QThread>
#include <QTime>
#include <stdexcept>
#include <utility>

#include "BackupSetSchema.h"
#include "osFolders.h"

using quorvel::ui::TSecretStore;

namespace {

constexpr const char* kShutdownMessage =
    "Program will shut down now. Ensure that you have enough disk space and the specified path is not "
    "write protected, then try again";
constexpr const char* kDatabaseName = "Quorvel.db";
constexpr const char* kStoreLockName = "Quorvel.lck";
constexpr const char* kPathsSection = "Paths";
constexpr const char* kForbiddenNameChars = "\\/:*?\"<>|.";

const char* PathIdent(int kind) {
  switch (kind) {
    case TdmodMain::pkLastAddFolder:
      return "LastAddFolder";
    case TdmodMain::pkLastAddFile:
      return "LastAddFile";
    case TdmodMain::pkLastDestFolder:
      return "LastDestFolder";
    default:
      return nullptr;
  }
}

bool HasForbiddenNameChar(const QString& name) {
  for (const char* c = kForbiddenNameChars; *c; ++c) {
    if (name.contains(QLatin1Char(*c))) return true;
  }
  return false;
}

}  // namespace

TdmodMain::TdmodMain(TConfig config)
    : config_(std::move(config)),
      tblBackupSetMain(db_, QStringLiteral("BackupSetMain")),
      tblBackupSetDetail(db_, QStringLiteral("BackupSetDetail")),
      tblBackupSetMain2(db_, QStringLiteral("BackupSetMain")),
      tblBackupSetDetail2(db_, QStringLiteral("BackupSetDetail")) {
  if (!config_.secrets) throw std::invalid_argument("TdmodMain needs a secret store");
  OnError = [](const QString& text) { qWarning().noquote() << text; };
  tblBackupSetMain.OnNewRecord = [this](TStoreTable& t) { tblBackupSetMainNewRecord(t); };
  tblBackupSetMain.BeforeDelete = [this](TStoreTable& t) { tblBackupSetMainBeforeDelete(t); };
  tblBackupSetMain.AfterDelete = [this](TStoreTable& t) { tblBackupSetMainAfterDelete(t); };
  tblBackupSetMain.BeforePost = [this](TStoreTable& t) { tblBackupSetMainBeforePost(t); };
  tblBackupSetMain.BeforeCancel = [this](TStoreTable& t) { tblBackupSetMainBeforeCancel(t); };
  tblBackupSetMain.OnDataChange = [this](TStoreTable& t) { dsrcBackupSetMainDataChange(t); };
  tblBackupSetMain.SetValidator(QStringLiteral("Name"),
                                [this](const QVariant& v) { tblBackupSetMainNameValidate(v); });
  const std::pair<const char*, const char*> labels[] = {
      {"Selected", "Select"},
      {"Name", "My Backup Sets"},
      {"BackupFolder", "Destination Folder"},
      {"LastBackUp", "Last Backup Attempt"},
      {"CompressionType", "Compression Type"},
      {"VersioningType", "Versioning Type"},
      {"VersioningDelOld", "Delete Old Versions"},
      {"VersioningNoToKeep", "Number Of Versions To Keep"},
      {"SchdNextBackup", "Next Backup Due"},
  };
  for (const auto& [field, label] : labels) {
    tblBackupSetMain.SetDisplayLabel(QLatin1String(field), QLatin1String(label));
  }
  tblBackupSetDetail.SetDisplayLabel(QStringLiteral("FoldersToBackup"),
                                     QStringLiteral("Files & Folders To Backup"));
  tblBackupSetDetail.OnNewRecord = [this](TStoreTable& t) { tblBackupSetDetailNewRecord(t); };
  tblBackupSetDetail.SetIndexName(QStringLiteral("ByMainID"));
  tblBackupSetDetail.SetMasterSource(&tblBackupSetMain, QStringLiteral("ID"), QStringLiteral("MainID"));
}

TdmodMain::~TdmodMain() {
  tblBackupSetDetail.Close();
  tblBackupSetDetail2.Close();
  tblBackupSetMain2.Close();
  tblBackupSetMain.Close();
  db_.Close();
}

void TdmodMain::ReportFatal(const QString& message) {
  if (OnError) {
    OnError(message);
    OnError(QString::fromLatin1(kShutdownMessage));
  }
}

bool TdmodMain::DataModuleCreate() {
  registry_ = config_.settingsFile.isEmpty()
                  ? std::make_unique<quorvel::ui::TRegistryIniFile>(QStringLiteral("Morlaine"),
                                                                    QStringLiteral("Quorvel"))
                  : std::make_unique<quorvel::ui::TRegistryIniFile>(config_.settingsFile);
  const QString folder = DataFolder();
  if (folder.isEmpty()) return false;
  try {
    db_.Open(folder + '/' + QLatin1String(kDatabaseName));
    PrepareBackupSetSchema(db_);
    ResetInterruptedRuns();
    OpenTables();
  } catch (const EDatabaseError& e) {
    tblBackupSetDetail.Close();
    tblBackupSetMain2.Close();
    tblBackupSetMain.Close();
    db_.Close();
    ReportFatal(e.Message());
    return false;
  }
  return true;
}

QString TdmodMain::DataFolder() {
  const QString base = config_.appDataFolder;
  const QString name = base.isEmpty() ? QStringLiteral("Morlaine/Quorvel/Data")
                                      : QDir::cleanPath(base + QStringLiteral("/Morlaine/Quorvel/Data"));
  std::string error;
  if (base.isEmpty() || !quorvel::os::ForcePrivateFolders(name.toStdString(), error)) {
    dataFolder_.clear();
    ReportFatal(QStringLiteral("Unable to create app data folde folder at %1").arg(name));
    return {};
  }
  dataFolder_ = name;
  return name;
}

void TdmodMain::ResetInterruptedRuns() {
  // Only when no other process has the store open: a copy of the program started from another
  // folder may be running a set right now.
  std::string error;
  const std::string lockPath = (dataFolder_ + '/' + QLatin1String(kStoreLockName)).toStdString();
  using TResult = quorvel::os::TFileLock::TResult;
  if (storeLock_.TryLock(lockPath, true, error) == TResult::Acquired) {
    db_.Execute(QStringLiteral("UPDATE \"BackupSetMain\" SET \"StatusID\" = ?1, \"Status\" = ?2 "
                               "WHERE \"StatusID\" = ?3"),
                {int(ssError), QString::fromLatin1(kStatusInterrupted), int(ssInProgress)});
    storeLock_.Downgrade(error);
    return;
  }
  // Another process has it: share it (its own start-up may hold the lock for a moment).
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (storeLock_.TryLock(lockPath, false, error) != TResult::Busy) return;
    QThread::msleep(100);
  }
}

void TdmodMain::OpenTables() {
  tblBackupSetMain.SetIndexName(QString());
  tblBackupSetMain.Open();
  lastId_ = 0;
  lastId_ = NextID() - 1;
  tblBackupSetMain.SetIndexName(QStringLiteral("ByName"));
  sortField_ = QStringLiteral("Name");
  tblBackupSetDetail.Open();
  tblBackupSetMain2.SetIndexName(QStringLiteral("ByNextBackupDate"));
  tblBackupSetMain2.Open();
}

int TdmodMain::NextID() {
  const QVariant highest =
      db_.QueryValue(QStringLiteral("SELECT max(coalesce((SELECT max(\"ID\") FROM \"BackupSetMain\"), 0), "
                                    "coalesce((SELECT max(\"MainID\") FROM \"BackupSetDetail\"), 0))"));
  return std::max(lastId_, highest.toInt()) + 1;
}

QString TdmodMain::SecretKey(int setId) const {
  return QStringLiteral("%1#%2").arg(db_.FileName()).arg(setId);
}

void TdmodMain::PostAll() {
  tblBackupSetMain.CheckBrowseMode();
  tblBackupSetDetail.CheckBrowseMode();
  tblBackupSetMain.FlushBuffers();
  tblBackupSetDetail.FlushBuffers();
}

QString TdmodMain::ReadLastPath(int kind) const {
  const char* ident = PathIdent(kind);
  if (!ident || !registry_) return {};
  return registry_->ReadString(QLatin1String(kPathsSection), QLatin1String(ident), QString());
}

void TdmodMain::WriteLastPath(int kind, const QString& value) {
  const char* ident = PathIdent(kind);
  if (!ident || !registry_) return;
  registry_->WriteString(QLatin1String(kPathsSection), QLatin1String(ident), value);
}

TSecretStore::TStatus TdmodMain::ReadSetPassword(int setId, QString& password, QString& error) {
  return config_.secrets->Read(SecretKey(setId), password, error);
}

void TdmodMain::DuplicateSet() {
  const QString name = tblBackupSetMain.AsString(QStringLiteral("Name"));
  const int sourceId = tblBackupSetMain.AsInteger(QStringLiteral("ID"));
  // The copy gets the source's password; find it before anything changes.
  QString password, error;
  bool copyPassword = false;
  if (tblBackupSetMain.AsInteger(QStringLiteral("EncryptionTypeID")) != 0) {
    switch (ReadSetPassword(sourceId, password, error)) {
      case TSecretStore::TStatus::Ok:
        copyPassword = true;
        break;
      case TSecretStore::TStatus::NotFound:
        break;
      case TSecretStore::TStatus::Unavailable:
        throw EDatabaseError(QStringLiteral("The password of the backup set cannot be read: %1").arg(error));
    }
  }

  tblBackupSetMain.SetCopyOnAppend(true);
  try {
    tblBackupSetMain.Insert();
    tblBackupSetMain.SetValue(QStringLiteral("Name"), QStringLiteral("%1 - Copy").arg(name));
    // A copy has not been backed up: it starts with no log and no attempt.
    for (const char* field : {"LastBackUp", "Log", "RLog"}) tblBackupSetMain.Clear(QLatin1String(field));
  } catch (...) {
    tblBackupSetMain.SetCopyOnAppend(false);
    throw;
  }
  tblBackupSetMain.SetCopyOnAppend(false);
  CopyDetailRows(sourceId);
  PostAll();

  if (copyPassword) {
    const int newId = tblBackupSetMain.AsInteger(QStringLiteral("ID"));
    const TSecretStore::TStatus status = config_.secrets->Write(SecretKey(newId), password, error);
    if (status != TSecretStore::TStatus::Ok) {
      throw EDatabaseError(
          QStringLiteral("The password of the copied backup set cannot be saved: %1").arg(error));
    }
  }
}

void TdmodMain::CopyDetailRows(int sourceId) {
  TStoreTable& source = tblBackupSetDetail2;
  if (!source.Active()) source.Open();
  source.CancelRange();
  source.SetIndexName(QStringLiteral("ByMainID"));
  source.SetRange(QStringLiteral("MainID"), sourceId);
  source.Refresh();
  source.First();
  while (!source.Eof()) {
    tblBackupSetDetail.Insert();
    for (const QString& field : source.FieldNames()) {
      if (field.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0 ||
          field.compare(QLatin1String("MainID"), Qt::CaseInsensitive) == 0) {
        continue;
      }
      tblBackupSetDetail.SetValue(field, source.Value(field));
    }
    source.Next();
  }
}

void TdmodMain::tblBackupSetMainNewRecord(TStoreTable& t) {
  const int id = NextID();
  lastId_ = id;
  t.SetValue(QStringLiteral("ID"), id);
  t.SetValue(QStringLiteral("Name"), QStringLiteral("My Backup Set %1").arg(id));
  t.SetValue(QStringLiteral("Remarks"),
             QStringLiteral("Backup Set Created : %1")
                 .arg(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)));
  t.SetValue(QStringLiteral("Status"), QString::fromLatin1(kStatusNotBackedUp));
  t.SetValue(QStringLiteral("StatusID"), int(ssNotBackedUp));
  if (t.CopyOnAppend()) return;

  struct Default {
    const char* field;
    QVariant value;
  };
  const Default defaults[] = {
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
  for (const Default& d : defaults) t.SetValue(QLatin1String(d.field), d.value);
}

void TdmodMain::tblBackupSetDetailNewRecord(TStoreTable& t) {
  t.SetValue(QStringLiteral("MainID"), tblBackupSetMain.Value(QStringLiteral("ID")));
}

void TdmodMain::tblBackupSetMainBeforeDelete(TStoreTable& t) {
  tblBackupSetDetail.Cancel();
  tblBackupSetDetail.First();
  while (!tblBackupSetDetail.IsEmpty()) tblBackupSetDetail.Delete();
  deletedSecretId_ =
      t.AsInteger(QStringLiteral("EncryptionTypeID")) != 0 ? t.AsInteger(QStringLiteral("ID")) : 0;
}

void TdmodMain::tblBackupSetMainAfterDelete(TStoreTable&) {
  if (deletedSecretId_ == 0) return;
  QString error;
  // A password that cannot be removed now belongs to no set; a later set with the same ID only
  // uses a password stored for it.
  config_.secrets->Remove(SecretKey(deletedSecretId_), error);
  deletedSecretId_ = 0;
}

void TdmodMain::tblBackupSetMainBeforePost(TStoreTable& t) {
  const QString name = t.AsString(QStringLiteral("Name"));
  if (name.trimmed().isEmpty()) throw EDatabaseError(QString::fromLatin1(kEmptyNameMessage));
  tblBackupSetMainNameValidate(name);

  if (!t.IsNull(QStringLiteral("BackupFolder"))) {
    const QString folder = t.AsString(QStringLiteral("BackupFolder"));
    if (!folder.isEmpty() && !folder.endsWith('/')) {
      t.SetValue(QStringLiteral("BackupFolder"), folder + '/');
    }
  }

  // The password goes to the secret store; the column stays empty.
  const int id = t.AsInteger(QStringLiteral("ID"));
  QString password = t.AsString(QStringLiteral("EncryptionPassword"));
  QString error;
  if (!password.isEmpty()) {
    const TSecretStore::TStatus status = config_.secrets->Write(SecretKey(id), password, error);
    if (status != TSecretStore::TStatus::Ok) {
      throw EDatabaseError(
          QStringLiteral(
              "The password cannot be saved: no secret store answered (%1). Archive passwords are kept "
              "only in the desktop's secret store: install and start a Secret Service such as GNOME "
              "Keyring, or KWallet, then try again.")
              .arg(error));
    }
  }
  t.Clear(QStringLiteral("EncryptionPassword"));
  if (t.State() == TDataSetState::dsEdit && t.AsInteger(QStringLiteral("EncryptionTypeID")) == 0) {
    const QVariant stored = db_.QueryValue(
        QStringLiteral("SELECT \"EncryptionTypeID\" FROM \"BackupSetMain\" WHERE \"ID\" = ?1"), {id});
    if (stored.toInt() != 0) config_.secrets->Remove(SecretKey(id), error);
  }
}

void TdmodMain::tblBackupSetMainBeforeCancel(TStoreTable& t) {
  if (t.State() != TDataSetState::dsInsert) return;
  // A new set that is given up takes the file rows added to it along.
  tblBackupSetDetail.Cancel();
  db_.Execute(QStringLiteral("DELETE FROM \"BackupSetDetail\" WHERE \"MainID\" = ?1 AND NOT EXISTS "
                             "(SELECT 1 FROM \"BackupSetMain\" WHERE \"ID\" = ?1)"),
              {t.AsInteger(QStringLiteral("ID"))});
}

void TdmodMain::tblBackupSetMainNameValidate(const QVariant& value) {
  if (HasForbiddenNameChar(value.toString())) throw EDatabaseError(QString::fromLatin1(kNameCharsMessage));
}

void TdmodMain::dsrcBackupSetMainDataChange(TStoreTable&) {
  if (OnCurrentSetChanged) OnCurrentSetChanged();
}
