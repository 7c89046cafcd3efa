// A seeded random model of the backup-set editor and the store, driven through the editor's widgets
// (offscreen): random sequences of edits, OK, Cancel, a copy, a deletion, Exit (also in the middle of
// a wait for the secret store) and restarts, over a secret store whose answers come at once, slowly,
// after the program gave up, fail, do not come (the request carried out or not), or never come, and a
// database that another program holds, or whose disk is full, at any write.
//
// After each step the model checks the invariant a user relies on: for every stored set, the secret
// store holds, under the key its row names, the password last stored with the row (none for a set
// without one), and an OK that succeeded stored what the editor showed. At the end of a sequence the
// store answers everything it held, the program starts again with a store and a database that work,
// and every set's password reads back as the model says, with no other password left in the store.
//
// make test runs the seeds of kSeeds. By hand: QUORVEL_PASSWORD_MODEL_SEEDS="1-2000" (a range), "7"
// (one seed, to replay a failure) or "3,9,12"; QUORVEL_PASSWORD_MODEL_STEPS sets the steps of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BrowseForFolder.h"
#include "FakeSecretStore.h"
#include "GuiApp.h"
#include "StoreDatabase.h"
#include "TempFolder.h"
#include "UdlgBackUpSet.h"
#include "UdmodMain.h"
#include "uiMessageBox.h"
#include "ui_UdlgBackUpSet.h"

namespace {

using namespace std::chrono_literals;
using TFate = FakeKeyring::TFate;

constexpr unsigned kSeeds[] = {11, 17, 23, 30, 37, 41, 59, 62, 67, 73, 84, 89, 97, 101, 113, 127};
constexpr int kSteps = 80;

// A stored set as the database describes it.
struct TStoredSet {
  int encryption = 0;
  QString token;  // the key its row names; empty: the key named after its ID alone
  QString remarks;
};

// What one OK put into a set's row: its remarks name the attempt, so that the model knows which
// attempt's values a stored row holds.
struct TAttempt {
  int encryption = 0;
  bool newPassword = false;  // the row took a new password
  QString password;
};

class PasswordModel {
 public:
  PasswordModel(unsigned seed, const std::filesystem::path& folder) : rng_(seed), folder_(folder) {}
  ~PasswordModel() { Exit(false); }

  // Runs the sequence; empty when every check held, else what failed at which step.
  std::string Run(int steps);

 private:
  // ---- the program ----
  void Start();
  void Exit(bool saveFirst);
  QString DatabaseFile() const {
    return QString::fromStdString((folder_ / "appdata/Morlaine/Quorvel/Data/Quorvel.db").string());
  }
  TStoreTable& Main() { return dm_->tblBackupSetMain; }
  Ui::TdlgBackUpSet& Form() { return dlg_->Form(); }
  bool EditorOpen() const { return dlg_ && dlg_->isVisible(); }

  // ---- the secret store ----
  TFate NextFate(const QString& request);
  void Held();
  void ReleaseHeld(size_t count);
  void Drain();

  // ---- the database ----
  int DatabaseFault(const QString& statement);

  // ---- the user ----
  void Step();
  void OpenEdit();
  void OpenNew();
  void TypePassword();
  void SwitchEncryption();
  void Ok();
  void Cancel();
  void Duplicate();
  void Delete();
  void ExitAndStart();
  void StartFromAnOlderVersion();

  // ---- the model ----
  std::map<int, TStoredSet> Stored() const;
  void Observe();
  void Check();
  void FinalCheck();
  void Fail(const std::string& what);
  int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  QString NewPassword() { return QStringLiteral("pw-%1").arg(++passwords_); }

  std::mt19937 rng_;
  std::filesystem::path folder_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  std::unique_ptr<FakeSecretStore> store_;
  std::unique_ptr<TdmodMain> dm_;
  std::unique_ptr<TdlgBackUpSet> dlg_;
  QObject timers_;

  // The requests the keyring holds, in its order: whether each may be answered when its turn comes.
  std::deque<std::shared_ptr<bool>> released_;
  TFate lastFate_ = TFate::Answer;
  bool lastSlow_ = false;
  bool storeWorks_ = false;  // every request answered at once
  bool exitAsked_ = false;   // the program was told to end during a wait
  int faultPercent_ = 0;     // the chance that a write of the database fails

  std::map<int, std::optional<QString>> expected_;  // each stored set's password
  std::map<int, QString> attempted_;                // the password last put into each set's row
  std::map<QString, TAttempt> attempts_;            // by the remarks that name them
  QString loadedPassword_;                          // what the editor showed when it opened
  std::map<int, TStoredSet> seen_;
  int openedId_ = 0;
  int passwords_ = 0;
  int names_ = 0;
  int step_ = 0;
  std::string failure_;
  std::ostringstream trail_;
};

// ---- the program ----

void PasswordModel::Start() {
  store_ = std::make_unique<FakeSecretStore>(keyring_);
  store_->SetAnswerTime(60ms);
  dm_ = std::make_unique<TdmodMain>(TdmodMain::TConfig{
      QString::fromStdString((folder_ / "appdata").string()),
      QString::fromStdString((folder_ / "Quorvel.conf").string()), store_.get(), nullptr, 20});
  dm_->OnError = [this](const QString& text) { Fail("start-up: " + text.toStdString()); };
  if (!dm_->DataModuleCreate()) return;
  dm_->Registry().WriteBool("Tips", "SupressTips", true);
  dm_->SetStoreFaults([this](const QString& statement) { return DatabaseFault(statement); });
  dlg_ = std::make_unique<TdlgBackUpSet>(*dm_);
}

// The program ends: Exit saves a change the tables still hold, as the program's own Exit does; the
// store's requests not yet answered stay with the keyring.
void PasswordModel::Exit(bool saveFirst) {
  if (dm_ && saveFirst) dm_->SaveBeforeExit();
  if (dlg_) dlg_->hide();
  dlg_.reset();
  dm_.reset();
  store_.reset();
  exitAsked_ = false;
}

// ---- the secret store ----

TFate PasswordModel::NextFate(const QString&) {
  lastSlow_ = false;
  if (storeWorks_) return lastFate_ = TFate::Answer;
  const int r = Pick(100);
  if (r < 55) return lastFate_ = TFate::Answer;
  if (r < 66) {
    lastSlow_ = true;  // held for a moment, answered within the wait
    return lastFate_ = TFate::Hold;
  }
  if (r < 74) return lastFate_ = TFate::Hold;  // answered after the program gave up, at a later step
  if (r < 81) return lastFate_ = TFate::Fail;
  if (r < 88) return lastFate_ = TFate::NoAnswer;
  if (r < 94) return lastFate_ = TFate::Silent;
  return lastFate_ = TFate::Lose;
}

// A request joins the keyring's queue: one held on purpose waits for its release; one behind others
// is answered in its turn.
void PasswordModel::Held() {
  const bool onPurpose = lastFate_ == TFate::Hold;
  lastFate_ = TFate::Answer;
  auto released = std::make_shared<bool>(!onPurpose);
  released_.push_back(released);
  if (onPurpose && lastSlow_) {
    QTimer::singleShot(2, &timers_, [this, released] {
      *released = true;
      Drain();
    });
  }
  Drain();
}

void PasswordModel::ReleaseHeld(size_t count) {
  for (size_t i = 0; i < released_.size() && count > 0; ++i) {
    if (!*released_[i]) {
      *released_[i] = true;
      --count;
    }
  }
  Drain();
}

void PasswordModel::Drain() {
  while (!released_.empty() && *released_.front() && !keyring_->unanswered.empty()) {
    std::function<void()> next = std::move(keyring_->unanswered.front());
    keyring_->unanswered.pop_front();
    released_.pop_front();
    next();
  }
}

// ---- the database ----

int PasswordModel::DatabaseFault(const QString& statement) {
  if (faultPercent_ == 0) return SQLITE_OK;
  static const char* const kWrites[] = {"INSERT", "UPDATE", "DELETE", "BEGIN", "COMMIT", "REPLACE"};
  const QString start = statement.trimmed().left(8).toUpper();
  bool write = false;
  for (const char* word : kWrites) write = write || start.startsWith(QLatin1String(word));
  if (!write || !Chance(faultPercent_)) return SQLITE_OK;
  trail_ << " [db " << (Chance(50) ? "held" : "full") << " at " << start.toStdString() << "]";
  return Chance(50) ? SQLITE_BUSY : SQLITE_FULL;
}

// ---- the user ----

void PasswordModel::Step() {
  if (!dm_) return Start();
  faultPercent_ = 0;
  if (EditorOpen()) {
    const int r = Pick(100);
    if (r < 25) return TypePassword();
    if (r < 35) return SwitchEncryption();
    if (r < 42) {
      Form().memoRemarks->setPlainText(QStringLiteral("remark %1").arg(step_));
      trail_ << " remarks";
      return;
    }
    if (r < 75) return Ok();
    if (r < 88) return Cancel();
    if (r < 94) {
      trail_ << " release";
      return ReleaseHeld(size_t(1 + Pick(3)));
    }
    return ExitAndStart();
  }
  const int r = Pick(100);
  if (r < 35 && !Main().IsEmpty()) return OpenEdit();
  if (r < 55) return OpenNew();
  if (r < 63 && !Main().IsEmpty()) return Duplicate();
  if (r < 70 && !Main().IsEmpty()) return Delete();
  if (r < 85) {
    trail_ << " release";
    return ReleaseHeld(size_t(1 + Pick(4)));
  }
  ExitAndStart();
}

void PasswordModel::OpenEdit() {
  Main().SetRecNo(1 + Pick(Main().RecordCount()));
  openedId_ = Main().AsInteger("ID");
  trail_ << " edit(" << openedId_ << ")";
  dlg_->SetTabsVisible(true);
  dlg_->show();
  loadedPassword_ = Form().cbxEncryptionType->currentIndex() > 0 ? Form().edtPassword->text() : QString();
}

void PasswordModel::OpenNew() {
  Main().Append();
  openedId_ = Main().AsInteger("ID");
  trail_ << " new(" << openedId_ << ")";
  dlg_->SetTabsVisible(true);
  dlg_->SelectPage(TdlgBackUpSet::tpName);
  dlg_->show();
  loadedPassword_.clear();
  Form().edtBackupName->setText(QStringLiteral("Set %1").arg(++names_));
  SetNextBrowseFolder(QStringLiteral("/home/u/docs%1").arg(names_));
  Form().Button1->click();
  Form().edtBackupFolder->setText(QStringLiteral("/media/b/%1/").arg(names_));
  if (Chance(70)) {
    Form().cbxEncryptionType->setCurrentIndex(1 + Pick(2));
    TypePassword();
  }
}

void PasswordModel::TypePassword() {
  if (Form().cbxEncryptionType->currentIndex() <= 0) Form().cbxEncryptionType->setCurrentIndex(1 + Pick(2));
  const QString password = NewPassword();
  Form().edtPassword->setText(password);
  Form().edtPasswordConfirm->setText(password);
  trail_ << " type(" << password.toStdString() << ")";
}

void PasswordModel::SwitchEncryption() {
  const int type = Pick(3);
  Form().cbxEncryptionType->setCurrentIndex(type);
  trail_ << " encryption(" << type << ")";
  if (type != 0 && Form().edtPassword->text().isEmpty()) TypePassword();
}

void PasswordModel::Ok() {
  faultPercent_ = Chance(30) ? 20 + Pick(60) : 0;
  trail_ << " OK";
  const int encryption = Form().cbxEncryptionType->currentIndex();
  const QString password = Form().edtPassword->text();
  if (encryption > 0) attempted_[openedId_] = password;
  const QString tag = QStringLiteral("attempt %1").arg(step_);
  Form().memoRemarks->setPlainText(tag);
  attempts_[tag] = {encryption, encryption > 0 && password != loadedPassword_, password};
  // The program told to end while OK waits for the store (from the notification area): as the
  // program's Exit does, it saves what the tables hold, then its loops end and the wait is given up.
  const bool exitDuring = Chance(8);
  if (exitDuring) {
    QTimer::singleShot(1, &timers_, [this] {
      if (keyring_->unanswered.empty() || exitAsked_) return;
      exitAsked_ = true;
      dm_->SaveBeforeExit();
      store_->CancelWaits();
    });
  }
  Form().btnOK->click();
  faultPercent_ = 0;
  if (!EditorOpen() && dlg_->result() == QDialog::Accepted) {
    // OK said the set is stored: so it is, with what the editor showed.
    Observe();
    const auto it = seen_.find(openedId_);
    if (it == seen_.end()) return Fail("OK succeeded but the set is not stored");
    if (it->second.encryption != encryption) Fail("OK succeeded but the set's encryption is not stored");
    if (encryption > 0 && expected_[openedId_] != password)
      Fail("OK succeeded but its password is not stored");
  }
  if (exitAsked_) {
    trail_ << " exit-in-wait";
    Observe();
    Check();
    ExitAndStart();
  }
}

void PasswordModel::Cancel() {
  faultPercent_ = Chance(20) ? 30 + Pick(50) : 0;
  trail_ << " Cancel";
  Form().btnCancel->click();
}

void PasswordModel::Duplicate() {
  Main().SetRecNo(1 + Pick(Main().RecordCount()));
  const int source = Main().AsInteger("ID");
  faultPercent_ = Chance(30) ? 20 + Pick(60) : 0;
  trail_ << " copy(" << source << ")";
  const std::optional<QString> password = expected_[source];
  try {
    dm_->DuplicateSet();
  } catch (const EDatabaseError&) {
  }
  if (password) attempted_[dm_->LastID()] = *password;
}

void PasswordModel::Delete() {
  Main().SetRecNo(1 + Pick(Main().RecordCount()));
  faultPercent_ = Chance(30) ? 20 + Pick(60) : 0;
  trail_ << " delete(" << Main().AsInteger("ID") << ")";
  try {
    Main().Delete();
  } catch (const EDatabaseError&) {
  }
}

// Sets stored by a version that kept each set's password under the key named after its ID alone,
// in a database without the table of keys.
void PasswordModel::StartFromAnOlderVersion() {
  storeWorks_ = true;
  for (int i = 0; i < 3; ++i) {
    Main().Append();
    Main().SetValue("Name", QStringLiteral("Old %1").arg(i));
    Main().SetValue("BackupFolder", QStringLiteral("/media/old/%1/").arg(i));
    dm_->tblBackupSetDetail.Append();
    dm_->tblBackupSetDetail.SetValue("FoldersToBackup", QStringLiteral("/home/u/old%1/*.*").arg(i));
    if (i > 0) {
      Main().SetValue("EncryptionTypeID", i);
      Main().SetValue("EncryptionPassword", QStringLiteral("old-%1").arg(i));
      attempted_[Main().AsInteger("ID")] = QStringLiteral("old-%1").arg(i);
    }
    dm_->PostAll();
  }
  Exit(false);
  {
    TStoreDatabase db;
    db.Open(DatabaseFile());
    for (const QVariantList& row : db.Query("SELECT MainID, Token FROM BackupSetSecret WHERE InUse = 1")) {
      const QString key = QStringLiteral("%1#%2").arg(DatabaseFile()).arg(row[0].toInt());
      keyring_->secrets[key] = keyring_->secrets[key + '#' + row[1].toString()];
      keyring_->secrets.erase(key + '#' + row[1].toString());
    }
    db.ExecuteScript("DROP TABLE BackupSetSecret; PRAGMA user_version = 1;");
  }
  storeWorks_ = false;
  trail_ << " older-version";
  Start();
}

void PasswordModel::ExitAndStart() {
  trail_ << " exit";
  Exit(true);
  Observe();
  Check();
  if (Chance(50)) {
    trail_ << " unlock";
    ReleaseHeld(released_.size());
  }
  trail_ << " start";
  Start();
}

// ---- the model ----

std::map<int, TStoredSet> PasswordModel::Stored() const {
  std::map<int, TStoredSet> sets;
  TStoreDatabase db;
  db.Open(DatabaseFile());
  for (const QVariantList& row : db.Query("SELECT ID, EncryptionTypeID, Remarks FROM BackupSetMain")) {
    sets[row[0].toInt()].encryption = row[1].toInt();
    sets[row[0].toInt()].remarks = row[2].toString();
  }
  for (const QVariantList& row : db.Query("SELECT MainID, Token FROM BackupSetSecret WHERE InUse = 1")) {
    const auto it = sets.find(row[0].toInt());
    if (it == sets.end()) continue;
    // A row names one key: a second is a fault the check finds (no password is stored under it).
    it->second.token = it->second.token.isEmpty() ? row[1].toString() : QStringLiteral("<two keys>");
  }
  return sets;
}

// Learns from the database what was stored: a set whose row names a new key was stored with the
// password last put into its row.
void PasswordModel::Observe() {
  const std::map<int, TStoredSet> now = Stored();
  for (const auto& [id, set] : now) {
    const auto before = seen_.find(id);
    if (set.encryption == 0) {
      expected_[id] = std::nullopt;
    } else if (before == seen_.end() || before->second.token != set.token) {
      if (!attempted_.count(id))
        return Fail("set " + std::to_string(id) + " names a key no password was written to");
      expected_[id] = attempted_[id];
    }
  }
  for (auto it = expected_.begin(); it != expected_.end();)
    it = now.count(it->first) ? std::next(it) : expected_.erase(it);
  seen_ = now;
}

void PasswordModel::Check() {
  for (const auto& [id, set] : seen_) {
    const std::optional<QString>& expected = expected_[id];
    // A row stored by an OK holds that OK's encryption, and the password it took with it.
    const auto attempt = attempts_.find(set.remarks);
    if (attempt != attempts_.end()) {
      if (attempt->second.encryption != set.encryption)
        Fail("set " + std::to_string(id) + " has another encryption than its OK stored");
      if (attempt->second.newPassword && expected != attempt->second.password)
        Fail("set " + std::to_string(id) + " is stored without the password its OK stored with it");
    }
    if (set.encryption == 0) {
      if (expected) Fail("set " + std::to_string(id) + " has no password, the model says it has one");
      continue;
    }
    QString key = QStringLiteral("%1#%2").arg(DatabaseFile()).arg(id);
    if (!set.token.isEmpty()) key += '#' + set.token;
    const auto held = keyring_->secrets.find(key);
    if (!expected) {
      Fail("set " + std::to_string(id) + " asks for a password the model has none of");
    } else if (held == keyring_->secrets.end()) {
      Fail("the secret store holds no password for set " + std::to_string(id) +
           " (the model: " + expected->toStdString() + ")");
    } else if (held->second != *expected) {
      Fail("the secret store holds " + held->second.toStdString() + " for set " + std::to_string(id) +
           ", the model " + expected->toStdString());
    }
  }
}

// The store answers everything it held, and the program starts again with a store and a database
// that work: every set's password reads back, and no other password is left.
void PasswordModel::FinalCheck() {
  storeWorks_ = true;
  ReleaseHeld(released_.size());
  Exit(true);
  Observe();
  Check();
  ReleaseHeld(released_.size());
  Start();
  if (!dm_) return;
  QApplication::processEvents();
  Observe();
  Check();
  std::set<QString> inUse;
  for (const auto& [id, set] : seen_) {
    if (set.encryption == 0) continue;
    QString password, error;
    if (dm_->ReadSetPassword(id, password, error) != quorvel::ui::TSecretStore::TStatus::Ok ||
        password != expected_[id]) {
      Fail("set " + std::to_string(id) + " reads back " + password.toStdString() + error.toStdString());
    }
    inUse.insert(QStringLiteral("%1#%2").arg(DatabaseFile()).arg(id) +
                 (set.token.isEmpty() ? QString() : '#' + set.token));
  }
  for (const auto& [key, secret] : keyring_->secrets) {
    if (!inUse.count(key)) Fail("a password no set uses is left in the store: " + secret.toStdString());
  }
}

void PasswordModel::Fail(const std::string& what) {
  if (!failure_.empty()) return;
  failure_ = "step " + std::to_string(step_) + ": " + what + "\n  store:";
  const QString prefix = DatabaseFile() + '#';
  for (const auto& [key, secret] : keyring_->secrets)
    failure_ += " " + QString(key).remove(prefix).toStdString() + "=" + secret.toStdString();
  failure_ += "\n  keys in the database:";
  TStoreDatabase db;
  db.Open(DatabaseFile());
  for (const QVariantList& row : db.Query("SELECT MainID, Token, InUse FROM BackupSetSecret"))
    failure_ += " " + row[0].toString().toStdString() + "#" + row[1].toString().toStdString() +
                (row[2].toInt() ? "(in use)" : "");
}

std::string PasswordModel::Run(int steps) {
  keyring_->fate = [this](const QString& request) { return NextFate(request); };
  keyring_->OnHeld = [this] { Held(); };
  // Every message box is answered with its default button (OK, to the errors the model makes).
  quorvel::ui::SetDialogsAnsweredByTest(true);
  Start();
  try {
    if (Chance(50)) StartFromAnOlderVersion();
    Observe();
    Check();
    for (step_ = 1; step_ <= steps && failure_.empty(); ++step_) {
      Step();
      QApplication::processEvents();
      Observe();
      Check();
    }
    if (failure_.empty()) FinalCheck();
  } catch (const std::exception& e) {
    Fail(std::string("raised: ") + e.what());
  }
  quorvel::ui::SetDialogsAnsweredByTest(false);
  return failure_.empty() ? std::string() : failure_ + "\n  steps:" + trail_.str();
}

// ---- the seeds ----

std::vector<unsigned> SeedsByHand() {
  const QString text = qEnvironmentVariable("QUORVEL_PASSWORD_MODEL_SEEDS");
  std::vector<unsigned> seeds;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QStringList range = part.split('-');
    const unsigned from = range[0].trimmed().toUInt();
    const unsigned to = range.size() > 1 ? range[1].trimmed().toUInt() : from;
    for (unsigned seed = from; seed <= to; ++seed) seeds.push_back(seed);
  }
  return seeds;
}

int StepsByHand() {
  bool ok = false;
  const int steps = qEnvironmentVariableIntValue("QUORVEL_PASSWORD_MODEL_STEPS", &ok);
  return ok && steps > 0 ? steps : kSteps;
}

void RunSeed(unsigned seed, int steps) {
  ScopedTempFolder tmp;
  std::string failure;
  {
    PasswordModel model(seed, tmp.Path());
    failure = model.Run(steps);
  }
  EXPECT_TRUE(failure.empty()) << "seed " << seed << ", " << failure
                               << "\n  replay: QUORVEL_PASSWORD_MODEL_SEEDS=" << seed
                               << " QUORVEL_PASSWORD_MODEL_STEPS=" << steps
                               << " app_gui_tests --gtest_filter='PasswordModel.SeedsByHand'";
}

TEST(PasswordModel, TheStoreHoldsThePasswordOfEveryStoredRow) {
  GuiApp();
  for (unsigned seed : kSeeds) RunSeed(seed, kSteps);
}

TEST(PasswordModel, SeedsByHand) {
  const std::vector<unsigned> seeds = SeedsByHand();
  if (seeds.empty()) GTEST_SKIP() << "set QUORVEL_PASSWORD_MODEL_SEEDS to run seeds by hand";
  GuiApp();
  const int steps = StepsByHand();
  for (unsigned seed : seeds) {
    RunSeed(seed, steps);
    if (HasFailure()) break;
  }
  std::printf("%zu seeds of %d steps\n", seeds.size(), steps);
}

}  // namespace
