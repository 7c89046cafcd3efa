// A set's password and its row change together or not at all: whatever fails (the database held by
// another program, a secret store that fails, answers late, carries out a change it did not answer,
// or the program ending before a given-up change came back), the store holds, under what the stored
// row names, the password last stored with the row, and no password of an unstored change stays in
// the store once the program has started again.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "CoreApp.h"
#include "FakeSecretStore.h"
#include "StoreDatabase.h"
#include "TempFolder.h"
#include "UdmodMain.h"

using namespace std::chrono_literals;
using quorvel::ui::TSecretStore;
using TFate = FakeKeyring::TFate;

namespace {

class SetPasswords : public ::testing::Test {
 public:
  SetPasswords() { EnsureCoreApplication(); }

  // One run of the program: a secret store of its own on the desktop's keyring.
  void Start() {
    dm.reset();
    store.reset();
    store = std::make_unique<FakeSecretStore>(keyring);
    store->SetAnswerTime(200ms);
    dm = std::make_unique<TdmodMain>(
        TdmodMain::TConfig{Path("appdata"), Path("Quorvel.conf"), store.get(), nullptr, 300});
    dm->OnError = [this](const QString& text) { errors << text; };
    ASSERT_TRUE(dm->DataModuleCreate()) << errors.join('\n').toStdString();
  }
  // The program ends; what its store was asked and has not answered stays with the keyring.
  void Exit() {
    dm.reset();
    store.reset();
  }

  QString Path(const char* name) const { return QString::fromStdString((tmp.Path() / name).string()); }
  TStoreTable& Main() { return dm->tblBackupSetMain; }

  int AddSet(const QString& name, const QString& password) {
    Main().Append();
    Main().SetValue("Name", name);
    Main().SetValue("BackupFolder", "/media/b/" + name);
    Main().SetValue("EncryptionTypeID", 1);
    Main().SetValue("EncryptionPassword", password);
    dm->PostAll();
    return Main().AsInteger("ID");
  }
  // Posts the change made to the current set, as the editor's OK does; the error shown, or empty.
  // A change that is refused is given up, as the editor's Cancel does.
  QString Post() {
    try {
      dm->PostAll();
      return {};
    } catch (const EDatabaseError& e) {
      Main().Cancel();
      return e.Message();
    }
  }
  QString NewPassword(int id, const QString& password) {
    EXPECT_TRUE(Main().Locate("ID", id));
    Main().Edit();
    Main().SetValue("EncryptionPassword", password);
    return Post();
  }

  // Another program (an sqlite3 session) takes the database for writing.
  void HoldDatabase() {
    holder = std::make_unique<TStoreDatabase>();
    holder->Open(dm->DatabaseFile());
    holder->ExecuteScript("BEGIN IMMEDIATE");
  }
  void ReleaseDatabase() { holder.reset(); }
  // The store holds the program's next write, and another program takes the database meanwhile; the
  // store then writes it and answers in time.
  void HoldDatabaseDuringTheWrite() {
    keyring->fate = [](const QString& request) { return request == "Write" ? TFate::Hold : TFate::Answer; };
    keyring->OnHeld = [this] {
      keyring->OnHeld = nullptr;
      keyring->fate = nullptr;
      HoldDatabase();
      keyring->AnswerHeld();
    };
  }

  // Each stored set's password as the program reads it (empty when it has none), by set name.
  std::map<std::string, std::string> Passwords() {
    std::map<std::string, std::string> passwords;
    TStoreDatabase db;
    db.Open(dm->DatabaseFile());
    for (const QVariantList& row : db.Query("SELECT ID, Name, EncryptionTypeID FROM BackupSetMain")) {
      QString password, error;
      if (row[2].toInt() != 0) {
        const TSecretStore::TStatus status = dm->ReadSetPassword(row[0].toInt(), password, error);
        if (status != TSecretStore::TStatus::Ok) password = "<no password: " + error + ">";
      }
      passwords[row[1].toString().toStdString()] = password.toStdString();
    }
    return passwords;
  }

  ScopedTempFolder tmp;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  std::unique_ptr<FakeSecretStore> store;
  std::unique_ptr<TdmodMain> dm;
  std::unique_ptr<TStoreDatabase> holder;
  QStringList errors;
};

struct Case {
  const char* name;
  // Acts on the set "Docs" (password "old pass"); the error the user was shown is checked to hold
  // `said`.
  std::function<QString(SetPasswords& t, int docs)> act;
  const char* said;
  std::map<std::string, std::string> after;  // every set's password once the program has started again
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SetPasswordCase : public SetPasswords, public ::testing::WithParamInterface<Case> {};

TEST_P(SetPasswordCase, TheStoreHoldsThePasswordOfTheStoredRow) {
  const Case& c = GetParam();
  Start();
  const int docs = AddSet("Docs", "old pass");
  const QString said = c.act(*this, docs);
  EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
  ReleaseDatabase();
  keyring->fate = nullptr;
  keyring->OnHeld = nullptr;
  if (store) {
    keyring->AnswerHeld();  // the store goes on: whatever it held comes, late
    EXPECT_EQ(Passwords(), c.after);
  }

  Exit();
  keyring->AnswerHeld();
  Start();
  EXPECT_EQ(Passwords(), c.after);
  // No password of a change that was not stored is left in the store.
  const auto kept =
      std::count_if(c.after.begin(), c.after.end(), [](const auto& set) { return !set.second.empty(); });
  EXPECT_EQ(keyring->secrets.size(), size_t(kept));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SetPasswordCase,
    ::testing::Values(
        Case{"NewPasswordWhileTheDatabaseIsHeld",
             [](SetPasswords& t, int docs) {
               t.HoldDatabase();
               return t.NewPassword(docs, "new pass");
             },
             "database is locked",
             {{"Docs", "old pass"}}},
        Case{"NewPasswordWhileTheDatabaseIsTakenDuringTheWrite",
             [](SetPasswords& t, int docs) {
               t.HoldDatabaseDuringTheWrite();
               return t.NewPassword(docs, "new pass");
             },
             "database is locked",
             {{"Docs", "old pass"}}},
        Case{"PasswordSwitchedOffWhileTheDatabaseIsHeld",
             [](SetPasswords& t, int docs) {
               t.HoldDatabase();
               EXPECT_TRUE(t.Main().Locate("ID", docs));
               t.Main().Edit();
               t.Main().SetValue("EncryptionTypeID", 0);
               return t.Post();
             },
             "database is locked",
             {{"Docs", "old pass"}}},
        Case{"NewSetWhileTheDatabaseIsTakenDuringTheWrite",
             [](SetPasswords& t, int) {
               t.HoldDatabaseDuringTheWrite();
               t.Main().Append();
               t.Main().SetValue("Name", "New");
               t.Main().SetValue("EncryptionTypeID", 2);
               t.Main().SetValue("EncryptionPassword", "new set pass");
               return t.Post();
             },
             "database is locked",
             {{"Docs", "old pass"}}},
        // The store's connection stops waiting (a message-bus timeout) and the store writes all the
        // same.
        Case{"AWriteTheStoreMakesWithoutAnswering",
             [](SetPasswords& t, int docs) {
               t.keyring->fate = [](const QString& r) {
                 return r == "Write" ? TFate::NoAnswer : TFate::Answer;
               };
               return t.NewPassword(docs, "new pass");
             },
             "did not answer in time",
             {{"Docs", "old pass"}}},
        // The read before the write is not answered; the write, given up, is made late.
        Case{"TheReadBeforeTheWriteNotAnsweredAndTheWriteMadeLate",
             [](SetPasswords& t, int docs) {
               t.keyring->fate = [](const QString& r) { return r == "Read" ? TFate::NoAnswer : TFate::Hold; };
               return t.NewPassword(docs, "new pass");
             },
             "The password cannot be saved",
             {{"Docs", "old pass"}}},
        Case{"AWriteGivenUpAndMadeLate",
             [](SetPasswords& t, int docs) {
               t.keyring->fate = [](const QString& r) { return r == "Write" ? TFate::Hold : TFate::Answer; };
               return t.NewPassword(docs, "new pass");
             },
             "unlock prompt was not answered",
             {{"Docs", "old pass"}}},
        // The program ends before the store comes back with the change it gave up; the user unlocks
        // the store after that.
        Case{"ExitBeforeAGivenUpWriteIsMade",
             [](SetPasswords& t, int docs) {
               t.keyring->fate = [](const QString& r) { return r == "Write" ? TFate::Hold : TFate::Answer; };
               const QString said = t.NewPassword(docs, "new pass");
               t.Exit();
               return said;
             },
             "unlock prompt was not answered",
             {{"Docs", "old pass"}}},
        Case{"ACopyWhosePasswordCannotBeWritten",
             [](SetPasswords& t, int docs) {
               t.keyring->fate = [](const QString& r) { return r == "Write" ? TFate::Fail : TFate::Answer; };
               EXPECT_TRUE(t.Main().Locate("ID", docs));
               try {
                 t.dm->DuplicateSet();
               } catch (const EDatabaseError& e) {
                 return e.Message();
               }
               return QString();
             },
             "cannot be saved",
             {{"Docs", "old pass"}}},
        // What works, works: a new password, and one switched off.
        Case{"NewPasswordStored",
             [](SetPasswords& t, int docs) { return t.NewPassword(docs, "new pass"); },
             "",
             {{"Docs", "new pass"}}},
        Case{"PasswordSwitchedOff",
             [](SetPasswords& t, int docs) {
               EXPECT_TRUE(t.Main().Locate("ID", docs));
               t.Main().Edit();
               t.Main().SetValue("EncryptionTypeID", 0);
               return t.Post();
             },
             "",
             {{"Docs", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
