#include "UdmodMain.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <QTimer>
#include <stdexcept>
#include <utility>

#include "BackupSet.h"
#include "BackupSetColumns.h"
#include "BackupSetSchema.h"
#include "osFolders.h"

using quorvel::ui::TSecretStore;

namespace {

constexpr const char* kShutdownMessage =
    "Program will shut down now. Ensure that you have enough disk space and the specified path is not "
    "write protected, then try again";
// After a database that is damaged, newer or not ours: no room or permission would mend it.
constexpr const char* kShutdownOnlyMessage = "Program will shut down now.";
constexpr const char* kDatabaseName = "Quorvel.db";
// The byte of the database file whose lock keeps a second copy of the program away: the one after
// the bytes SQLite locks (0x40000000 to 0x400001FF), so that SQLite, here and in other programs,
// never meets it. Being on the database itself, it cannot be cleaned away as a lock file could.
constexpr off_t kOneCopyLockByte = 0x40000200;
constexpr const char* kIndexesRebuiltMessage =
    "The indexes of the database %1 did not agree with its tables and have been rebuilt from them. "
    "Check that your backup sets and their files and folders are as you left them.";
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

quorvel::ui::TSecretStore& RequiredStore(quorvel::ui::TSecretStore* store) {
  if (!store) throw std::invalid_argument("TdmodMain needs a secret store");
  return *store;
}

}  // namespace

TdmodMain::TdmodMain(TConfig config)
    : config_(std::move(config)),
      tblBackupSetMain(db_, QStringLiteral("BackupSetMain")),
      tblBackupSetDetail(db_, QStringLiteral("BackupSetDetail")),
      tblBackupSetMain2(db_, QStringLiteral("BackupSetMain")),
      tblBackupSetDetail2(db_, QStringLiteral("BackupSetDetail")),
      secrets_(db_, RequiredStore(config_.secrets)) {
  OnError = [](const QString& text) { qWarning().noquote() << text; };
  tblBackupSetMain.OnNewRecord = [this](TStoreTable& t) { tblBackupSetMainNewRecord(t); };
  tblBackupSetMain.BeforeDelete = [this](TStoreTable& t) { tblBackupSetMainBeforeDelete(t); };
  tblBackupSetMain.BeforePost = [this](TStoreTable& t) { tblBackupSetMainBeforePost(t); };
  tblBackupSetMain.AfterPost = [this](TStoreTable& t) { tblBackupSetMainAfterPost(t); };
  tblBackupSetMain.BeforeCancel = [this](TStoreTable& t) { tblBackupSetMainBeforeCancel(t); };
  tblBackupSetMain.OnDataChange = [this](TStoreTable& t) { dsrcBackupSetMainDataChange(t); };
  tblBackupSetMain.SetValidator(fld::Name, [this](const QVariant& v) { tblBackupSetMainNameValidate(v); });
  SetBackupSetLabels(tblBackupSetMain, tblBackupSetDetail);
  tblBackupSetDetail.OnNewRecord = [this](TStoreTable& t) { tblBackupSetDetailNewRecord(t); };
  tblBackupSetDetail.SetIndexName(QStringLiteral("ByMainID"));
  tblBackupSetDetail.SetMasterSource(&tblBackupSetMain, fld::ID, fld::MainID);
}

TdmodMain::~TdmodMain() {
  tblBackupSetDetail.Close();
  tblBackupSetDetail2.Close();
  tblBackupSetMain2.Close();
  tblBackupSetMain.Close();
  db_.Close();
}

void TdmodMain::ReportFatal(const QString& message, bool cannotWrite) {
  if (OnError) {
    OnError(message);
    OnError(QString::fromLatin1(cannotWrite ? kShutdownMessage : kShutdownOnlyMessage));
  }
}

bool TdmodMain::DataModuleCreate() {
  registry_ = config_.settingsFile.isEmpty()
                  ? std::make_unique<quorvel::ui::TRegistryIniFile>(QStringLiteral("Morlaine"),
                                                                    QStringLiteral("Quorvel"))
                  : std::make_unique<quorvel::ui::TRegistryIniFile>(config_.settingsFile);
  registry_->OnSaveFailed = [this](const QString& message) {
    if (OnError) OnError(message);
  };
  const QString folder = DataFolder();
  if (folder.isEmpty()) return false;
  const QString file = folder + '/' + QLatin1String(kDatabaseName);
  if (!LockStore(file)) return false;
  try {
    db_.SetBusyTimeout(config_.databaseWait);
    db_.Open(file);
    if (!storeLock_.Holds(file.toStdString())) {
      throw EStoreError(EStoreError::kInvalidState,
                        QStringLiteral("The database %1 was replaced while it was opened").arg(file));
    }
    // Damage is refused here, wherever it lies, rather than met by a later read of a set; indexes
    // that hide rows of their tables are rebuilt, in the same transaction as the rest.
    const bool rebuildIndexes = db_.CheckIntegrity() == TStoreDatabase::TIntegrity::IndexesDisagree;
    PrepareBackupSetSchema(db_, rebuildIndexes);
    if (rebuildIndexes && OnError) OnError(QString::fromLatin1(kIndexesRebuiltMessage).arg(file));
    // This copy alone has the store: a set still "in progress" was left by one that ended.
    MarkInterruptedRuns(db_, ssError, QString::fromLatin1(kStatusInterrupted), ssInProgress);
    OpenTables();
    // Keys of passwords that no set uses (a change not stored, a set deleted) go from the store.
    secrets_.Resolve();
  } catch (const EDatabaseError& e) {
    tblBackupSetDetail.Close();
    tblBackupSetMain2.Close();
    tblBackupSetMain.Close();
    db_.Close();
    storeLock_.Release();
    folderLock_.Release();
    const auto* storeError = dynamic_cast<const EStoreError*>(&e);
    ReportFatal(e.Message(), storeError && storeError->CannotWrite());
    return false;
  }
  return true;
}

QString TdmodMain::DataFolder() {
  const QString base = config_.appDataFolder;
  const QString name = base.isEmpty() ? QStringLiteral("Morlaine/Quorvel/Data")
                                      : QDir::cleanPath(base + QStringLiteral("/Morlaine/Quorvel/Data"));
  std::string error;
  // The folder may be reached through links (a home folder under /var/home, a data folder moved to
  // another disk): the database is opened where it lies, and only its own file must not be a link.
  const QString real = base.isEmpty() || !quorvel::os::ForcePrivateFolders(name.toStdString(), error)
                           ? QString()
                           : QFileInfo(name).canonicalFilePath();
  if (real.isEmpty()) {
    dataFolder_.clear();
    ReportFatal(QStringLiteral("Unable to create app data folde folder at %1").arg(name));
    return {};
  }
  dataFolder_ = real;
  // The sets' passwords stay under the database's name as reached, whichever links it passes.
  secrets_.SetDatabaseName(name + '/' + QLatin1String(kDatabaseName));
  return real;
}

bool TdmodMain::LockStore(const QString& databaseFile) {
  // One copy of the program per database: two would undo each other's changes of a set. A copy
  // writes through the database's name (SQLite's journal lies beside it), so the folder is held too:
  // a database moved away or replaced while a copy runs lets no second copy in beside it.
  std::string error;
  switch (folderLock_.TryLock(dataFolder_.toStdString(), error)) {
    case quorvel::os::TFolderLock::TResult::Busy:
      storeInUse_ = true;
      return false;
    case quorvel::os::TFolderLock::TResult::Failed:
      // The lock on the database file itself still keeps a second copy away.
      qWarning().noquote() << "cannot lock the data folder:" << QString::fromStdString(error);
      break;
    case quorvel::os::TFolderLock::TResult::Acquired:
      break;
  }
  switch (storeLock_.TryLock(databaseFile.toStdString(), kOneCopyLockByte, error)) {
    case quorvel::os::TByteLock::TResult::Acquired:
      if (OnStoreTaken) OnStoreTaken(StoreKey());
      return true;
    case quorvel::os::TByteLock::TResult::Busy:
      folderLock_.Release();
      storeInUse_ = true;
      return false;
    case quorvel::os::TByteLock::TResult::Failed:
      folderLock_.Release();
      break;
  }
  // The reason names the file.
  ReportFatal(QStringLiteral("Unable to lock the database %1").arg(QString::fromStdString(error)));
  return false;
}

QString TdmodMain::StoreKey() const {
  struct stat info {};
  if (dataFolder_.isEmpty() ||
      stat((dataFolder_ + '/' + QLatin1String(kDatabaseName)).toUtf8().constData(), &info) != 0) {
    return {};
  }
  const QByteArray identity =
      QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino));
  return QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32));
}

void TdmodMain::OpenTables() {
  tblBackupSetMain.SetIndexName(QString());
  tblBackupSetMain.Open();
  lastId_ = 0;
  lastId_ = NextID() - 1;
  tblBackupSetMain.SetIndexName(QStringLiteral("ByName"));
  sortField_ = fld::Name;
  tblBackupSetDetail.Open();
  tblBackupSetMain2.SetIndexName(QStringLiteral("ByNextBackupDate"));
  tblBackupSetMain2.Open();
}

int TdmodMain::NextID() {
  return std::max(lastId_, HighestSetId(db_)) + 1;
}

void TdmodMain::PostAll() {
  tblBackupSetMain.CheckBrowseMode();
  tblBackupSetDetail.CheckBrowseMode();
  tblBackupSetMain.FlushBuffers();
  tblBackupSetDetail.FlushBuffers();
}

QString TdmodMain::SaveBeforeExit() {
  const auto pending = [](const TStoreTable& table) {
    return table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert;
  };
  QStringList unsaved;
  if (pending(tblBackupSetMain) || pending(tblBackupSetDetail)) {
    const QString name = tblBackupSetMain.AsString(fld::Name);
    try {
      PostAll();
    } catch (const EDatabaseError& e) {
      unsaved
          << QStringLiteral("The changes to the backup set %1 could not be saved: %2").arg(name, e.Message());
    }
  }
  const QString ends = WriteRunEnds();
  if (!ends.isEmpty()) unsaved << ends;
  return unsaved.join('\n');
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

std::vector<editor::TSetPlace> TdmodMain::SetPlaces() const {
  std::vector<editor::TSetPlace> places;
  for (const QVariantList& row : tblBackupSetMain.ReadRows({fld::ID, fld::Name, fld::BackupFolder}))
    places.push_back({row[0].toInt(), row[1].toString(), row[2].toString()});
  return places;
}

TSecretStore::TStatus TdmodMain::ReadSetPassword(int setId, QString& password, QString& error) {
  return secrets_.Read(setId, password, error);
}

void TdmodMain::DuplicateSet() {
  const QString name = tblBackupSetMain.AsString(fld::Name);
  const int sourceId = tblBackupSetMain.AsInteger(fld::ID);
  // The copy gets the source's password; find it before anything changes.
  QString password, error;
  bool copyPassword = false;
  if (tblBackupSetMain.AsInteger(fld::EncryptionTypeID) != 0) {
    switch (ReadSetPassword(sourceId, password, error)) {
      case TSecretStore::TStatus::Ok:
        copyPassword = true;
        break;
      case TSecretStore::TStatus::NotFound:
        break;
      case TSecretStore::TStatus::Unavailable:
      case TSecretStore::TStatus::Locked:
      case TSecretStore::TStatus::Cancelled:
        throw EDatabaseError(QStringLiteral("The password of the backup set cannot be read: %1").arg(error));
    }
  }

  tblBackupSetMain.SetCopyOnAppend(true);
  try {
    tblBackupSetMain.Insert();
  } catch (...) {
    tblBackupSetMain.SetCopyOnAppend(false);
    throw;
  }
  tblBackupSetMain.SetCopyOnAppend(false);
  try {
    tblBackupSetMain.SetValue(fld::Name, QStringLiteral("%1 - Copy").arg(name));
    // A copy has not been backed up: it starts with no log and no attempt.
    for (const QString* field : {&fld::LastBackUp, &fld::Log, &fld::RLog}) tblBackupSetMain.Clear(*field);
    // The copy's password is stored with the copy's row, under a key of the copy's own.
    if (copyPassword) tblBackupSetMain.SetValue(fld::EncryptionPassword, password);
    password.fill(QChar(0));
    CopyDetailRows(sourceId);
    PostAll();
  } catch (...) {
    password.fill(QChar(0));
    // A copy is made whole or not at all: none stays without the password it was to have, nor
    // pending, to be stored by whatever posts the table next.
    if (tblBackupSetMain.State() == TDataSetState::dsInsert) tblBackupSetMain.Cancel();
    throw;
  }
}

void TdmodMain::CopyDetailRows(int sourceId) {
  TStoreTable& source = tblBackupSetDetail2;
  if (!source.Active()) source.Open();
  source.CancelRange();
  source.SetIndexName(QStringLiteral("ByMainID"));
  source.SetRange(fld::MainID, sourceId);
  source.Refresh();
  source.First();
  while (!source.Eof()) {
    tblBackupSetDetail.Insert();
    for (const QString& field : source.FieldNames()) {
      if (field.compare(fld::ID, Qt::CaseInsensitive) == 0 ||
          field.compare(fld::MainID, Qt::CaseInsensitive) == 0) {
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
  t.SetValue(fld::ID, id);
  t.SetValue(fld::Name, QStringLiteral("My Backup Set %1").arg(id));
  t.SetValue(fld::Remarks, QStringLiteral("Backup Set Created : %1")
                               .arg(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)));
  t.SetValue(fld::Status, QString::fromLatin1(kStatusNotBackedUp));
  t.SetValue(fld::StatusID, int(ssNotBackedUp));
  if (t.CopyOnAppend()) return;

  SetNewSetDefaults(t);
}

void TdmodMain::tblBackupSetDetailNewRecord(TStoreTable& t) {
  t.SetValue(fld::MainID, tblBackupSetMain.Value(fld::ID));
}

void TdmodMain::tblBackupSetMainBeforeDelete(TStoreTable& t) {
  tblBackupSetDetail.Cancel();
  // The set's file rows and its password go in one transaction with its row: a deletion the
  // database refuses anywhere leaves the set whole. The password's key is removed once the row is
  // gone.
  const int id = t.AsInteger(fld::ID);
  const bool encrypted = t.AsInteger(fld::EncryptionTypeID) != 0;
  t.SetCompanion(
      [this, id, encrypted] {
        db_.Execute(QStringLiteral("DELETE FROM \"BackupSetDetail\" WHERE \"MainID\" = ?1"), {id});
        if (encrypted) secrets_.Commit(id, QString());
      },
      [this, encrypted](bool) {
        if (encrypted) secrets_.Resolve();
      });
}

void TdmodMain::SetPasswordCompanion(TStoreTable& t, const QString& token, const QString& password) {
  const int id = t.AsInteger(fld::ID);
  t.SetCompanion([this, id, token] { secrets_.Commit(id, token); },
                 [this, &t, token, secret = QString(password)](bool stored) mutable {
                   secrets_.Release(token);
                   // A row not stored keeps its new password, to go with it whenever it is stored.
                   if (!stored && !secret.isEmpty()) t.SetValue(fld::EncryptionPassword, secret);
                   secret.fill(QChar(0));
                   secrets_.Resolve();
                 });
}

QString TdmodMain::PrepareSetPassword(int setId, const QString& password) {
  TSecretStore::TStatus status = TSecretStore::TStatus::Ok;
  QString error;
  const QString token = secrets_.Prepare(setId, password, status, error);
  switch (status) {
    case TSecretStore::TStatus::Ok:
      return token;
    case TSecretStore::TStatus::Locked:
      throw EDatabaseError(
          QStringLiteral("The password cannot be saved: %1. Unlock the secret store, then try again.")
              .arg(error));
    case TSecretStore::TStatus::Cancelled:
      throw EDatabaseError(QStringLiteral("The password was not saved: %1.").arg(error));
    case TSecretStore::TStatus::NotFound:
    case TSecretStore::TStatus::Unavailable:
      break;
  }
  throw EDatabaseError(
      QStringLiteral(
          "The password cannot be saved: no secret store answered (%1). Archive passwords are kept "
          "only in the desktop's secret store: install and start a Secret Service such as GNOME "
          "Keyring, or KWallet, then try again.")
          .arg(error));
}

void TdmodMain::tblBackupSetMainBeforePost(TStoreTable& t) {
  runPost_ = {0, {}};
  if (runInProgress_ && !runEnds_.empty()) runPost_ = {t.AsInteger(fld::ID), t.PendingChanges()};
  const QString name = t.AsString(fld::Name);
  if (name.trimmed().isEmpty()) throw EDatabaseError(QString::fromLatin1(kEmptyNameMessage));
  tblBackupSetMainNameValidate(name);

  if (!t.IsNull(fld::BackupFolder)) {
    const QString folder = t.AsString(fld::BackupFolder);
    if (!folder.isEmpty() && !folder.endsWith('/')) {
      t.SetValue(fld::BackupFolder, folder + '/');
    }
  }

  // The password goes to the secret store, under a key that the row takes when it is stored; the
  // column stays empty. A password switched off goes with the row's change.
  const int id = t.AsInteger(fld::ID);
  QString password = t.AsString(fld::EncryptionPassword);
  const bool encrypted = t.AsInteger(fld::EncryptionTypeID) != 0;
  if (encrypted && !password.isEmpty()) {
    QString token;
    try {
      token = PrepareSetPassword(id, password);
    } catch (...) {
      password.fill(QChar(0));
      throw;
    }
    t.Clear(fld::EncryptionPassword);
    SetPasswordCompanion(t, token, password);
    password.fill(QChar(0));
    return;
  }
  password.fill(QChar(0));
  t.Clear(fld::EncryptionPassword);
  if (!encrypted && t.State() == TDataSetState::dsEdit && StoredEncryptionTypeId(db_, id) != 0)
    SetPasswordCompanion(t, QString());
}

void TdmodMain::tblBackupSetMainBeforeCancel(TStoreTable& t) {
  if (t.State() != TDataSetState::dsInsert) return;
  // A new set that is given up takes the file rows added to it along. Where the database takes no
  // writes, the set is given up all the same: rows left behind keep their set's ID from reuse.
  tblBackupSetDetail.Cancel();
  try {
    DeleteFilesOfUnstoredSet(db_, t.AsInteger(fld::ID));
  } catch (const EDatabaseError& e) {
    qWarning().noquote() << e.Message();
  }
}

void TdmodMain::tblBackupSetMainNameValidate(const QVariant& value) {
  if (HasForbiddenNameChar(value.toString())) throw EDatabaseError(QString::fromLatin1(kNameCharsMessage));
}

void TdmodMain::dsrcBackupSetMainDataChange(TStoreTable&) {
  if (OnCurrentSetChanged) OnCurrentSetChanged();
}
