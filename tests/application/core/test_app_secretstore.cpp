// The secret store layer over an in-memory store that carries its requests out in order, as the
// desktop's does: a wait ends at its limit however waits and loops nest in it, a cancel ends it,
// and a change the program gave up on never stays in force when the store makes it late.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "CoreApp.h"
#include "FakeSecretStore.h"

using quorvel::ui::TSecretStore;
using Status = TSecretStore::TStatus;
using namespace std::chrono_literals;

namespace {

struct SecretStore : ::testing::Test {
  SecretStore() {
    EnsureCoreApplication();
    store.SetAnswerTime(100ms);
  }
  Status Write(const QString& secret) {
    QString error;
    return store.Write("set-1", secret, error);
  }
  Status Read(QString& secret) {
    QString error;
    secret.clear();
    return store.Read("set-1", secret, error);
  }
  std::optional<QString> Held() const {
    const auto it = store.secrets.find("set-1");
    return it == store.secrets.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  // Runs `step` from the event loop of the wait in progress (after the request was held).
  void DuringTheWait(std::function<void()> step) {
    store.OnHeld = [this, step] {
      store.OnHeld = nullptr;
      QTimer::singleShot(0, &timers, step);
    };
  }

  FakeSecretStore store;
  QObject timers;  // the context of the tests' timers: none outlives its test
};

}  // namespace

// A wait ends at its own limit whatever runs nested in it, and an answer that comes after the
// limit, while the nested work still runs, does not count.
struct NestingCase {
  const char* name;
  // Runs inside the outer wait, past its limit; `answer` answers the outer request meanwhile.
  std::function<void(SecretStore& t, const std::function<void()>& answer)> nested;
};

void PrintTo(const NestingCase& c, std::ostream* os) {
  *os << c.name;
}

class SecretWaitNesting : public SecretStore, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(SecretWaitNesting, EndsAtItsLimit) {
  store.SetAnswerTime(150ms);
  store.hang = true;
  DuringTheWait([this] {
    GetParam().nested(*this, [this] {
      store.hang = false;
      store.secrets["set-1"] = "late";
      std::function<void()> outer = std::move(store.unanswered.front());
      store.unanswered.pop_front();
      outer();
    });
  });
  QElapsedTimer elapsed;
  elapsed.start();
  QString secret;
  EXPECT_EQ(Read(secret), Status::Locked);
  EXPECT_TRUE(secret.isEmpty());
  EXPECT_LT(elapsed.elapsed(), 8000);  // the nested wait's own limit is 10 s
}

INSTANTIATE_TEST_SUITE_P(
    Store, SecretWaitNesting,
    ::testing::Values(NestingCase{"AnotherWaitForTheStore",
                                  [](SecretStore& t, const std::function<void()>& answer) {
                                    QTimer::singleShot(400, &t.timers, answer);  // after the outer limit
                                    t.store.SetAnswerTime(10s);
                                    QString secret, error;
                                    t.store.Read("set-2", secret, error);
                                  }},
                      NestingCase{"ALoopOfAnotherWindow",
                                  [](SecretStore& t, const std::function<void()>& answer) {
                                    QEventLoop loop;
                                    QTimer::singleShot(400, &t.timers, answer);
                                    QTimer::singleShot(600, &loop, &QEventLoop::quit);
                                    loop.exec();
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecretStore, CancelEndsTheWaitAndAQuickAnswerShowsNothing) {
  int shown = 0;
  store.SetNotice([&](bool waiting) { shown += waiting ? 1 : 0; });
  store.SetAnswerTime(10s);
  store.hang = true;
  DuringTheWait([this] { store.CancelWaits(); });
  QElapsedTimer elapsed;
  elapsed.start();
  QString secret;
  EXPECT_EQ(Read(secret), Status::Cancelled);
  EXPECT_LT(elapsed.elapsed(), 8000);
  EXPECT_EQ(shown, 1);
  store.AnswerHeld();

  // An answer within the notice time: nobody is told of a wait.
  store.SetNoticeTime(10s);
  store.secrets["set-1"] = "quick";
  DuringTheWait([this] { store.AnswerHeld(); });
  EXPECT_EQ(Read(secret), Status::Ok);
  EXPECT_EQ(secret, "quick");
  EXPECT_EQ(shown, 1);
}

// A write that is given up (the store did not answer in time) and reported as not made: whatever
// the store does with it later, the store ends up holding what the program last reported, and no
// read returns the password the user was told was not saved.
struct LateChangeCase {
  const char* name;
  std::optional<QString> before;  // the store's secret before
  std::function<void(SecretStore& t)> steps;
  std::optional<QString> after;  // the store's secret once every answer has come
};

void PrintTo(const LateChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class LateChange : public SecretStore, public ::testing::WithParamInterface<LateChangeCase> {};

TEST_P(LateChange, LeavesWhatWasReported) {
  const LateChangeCase& c = GetParam();
  if (c.before) store.secrets["set-1"] = *c.before;
  c.steps(*this);
  store.hang = false;
  store.hangChanges = false;
  store.noAnswer = false;
  store.locked = false;
  store.AnswerHeld();
  QString secret;
  EXPECT_EQ(Read(secret), c.after ? Status::Ok : Status::NotFound);
  EXPECT_EQ(secret, c.after.value_or(QString()));
  EXPECT_EQ(Held(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Store, LateChange,
    ::testing::Values(
        // The user unlocks at the prompt after the program gave up: the new password is undone.
        LateChangeCase{"MadeLateIsUndone", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         t.store.AnswerHeld();
                         EXPECT_EQ(t.Held(), "old");
                       },
                       QString("old")},
        LateChangeCase{"FailedLateChangesNothing", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         t.store.locked = true;  // the prompt is dismissed
                         t.store.AnswerHeld();
                       },
                       QString("old")},
        LateChangeCase{"ANewKeyMadeLateIsRemoved", std::nullopt,
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                       },
                       std::nullopt},
        // The store cannot say in time what it held before: the write is never sent, so nothing has
        // to be undone that could not be put back.
        LateChangeCase{"ABeforeNotReadInTimeIsNeverOverwritten", QString("old"),
                       [](SecretStore& t) {
                         t.store.hang = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         t.store.AnswerHeld();  // the read, late
                         EXPECT_EQ(t.store.asked, QStringList({"Read set-1"}));
                       },
                       QString("old")},
        LateChangeCase{"ABeforeThatCannotBeReadIsNeverOverwritten", QString("old"),
                       [](SecretStore& t) {
                         t.store.locked = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         EXPECT_EQ(t.store.asked, QStringList({"Read set-1"}));
                       },
                       QString("old")},
        // The store's connection stopped waiting for the write (a message-bus timeout), and the store
        // carried it out all the same: it is undone like one given up.
        LateChangeCase{"NotAnsweredIsUndone", QString("old"),
                       [](SecretStore& t) {
                         t.store.noAnswer = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         // The undo is sent at once, and is not answered either: a read does not
                         // trust the store until it is.
                         QString secret;
                         EXPECT_EQ(t.Read(secret), Status::Locked);
                         t.store.noAnswer = false;
                         EXPECT_EQ(t.Read(secret), Status::Ok);  // the undo, tried again ahead of the read
                         EXPECT_EQ(secret, "old");
                       },
                       QString("old")},
        // Saved again once unlocked: the later write, made in time, is what stays.
        LateChangeCase{"ALaterWriteMadeInTimeStays", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         t.store.hangChanges = false;
                         t.store.OnHeld = [&t] {
                           t.store.OnHeld = nullptr;
                           t.store.AnswerHeld();
                         };
                         EXPECT_EQ(t.Write("newer"), Status::Ok);
                       },
                       QString("newer")},
        LateChangeCase{"TwoGivenUpLeaveTheFirstPassword", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         EXPECT_EQ(t.Write("newer"), Status::Locked);
                       },
                       QString("old")},
        // Another set's password changed and given up behind it: each is settled on its own.
        LateChangeCase{"AnotherSetsChangeIsSettledApart", QString("old"),
                       [](SecretStore& t) {
                         t.store.secrets["set-2"] = "other old";
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         QString error;
                         EXPECT_EQ(t.store.Write("set-2", "other new", error), Status::Locked);
                         t.store.AnswerHeld();
                         EXPECT_EQ(t.store.secrets["set-2"], "other old");
                       },
                       QString("old")},
        // A read answered after the late write, before its undo, never returns the new password.
        LateChangeCase{"AReadBeforeTheUndoIsNotTrusted", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         t.DuringTheWait([&t] { t.store.AnswerHeld(); });
                         QString secret;
                         EXPECT_EQ(t.Read(secret), Status::Locked);
                         EXPECT_TRUE(secret.isEmpty());
                       },
                       QString("old")},
        // The undo itself fails: it is tried again before the next read.
        LateChangeCase{"AFailedUndoIsTriedAgain", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         EXPECT_EQ(t.Write("new"), Status::Locked);
                         std::function<void()> write = std::move(t.store.unanswered.front());
                         t.store.unanswered.pop_front();
                         write();
                         t.store.locked = true;
                         t.store.AnswerHeld();  // the undo
                         EXPECT_EQ(t.Held(), "new");
                         QString secret;
                         EXPECT_EQ(t.Read(secret), Status::Locked);
                       },
                       QString("old")},
        // A removal given up and made late is what was wanted: it stays.
        LateChangeCase{"ARemovalMadeLateStays", QString("old"),
                       [](SecretStore& t) {
                         t.store.hang = true;
                         QString error;
                         EXPECT_EQ(t.store.Remove("set-1", error), Status::Locked);
                       },
                       std::nullopt},
        // Cancelled by the user rather than timed out: the same.
        LateChangeCase{"CancelledAndMadeLateIsUndone", QString("old"),
                       [](SecretStore& t) {
                         t.store.hangChanges = true;
                         t.store.SetAnswerTime(10s);
                         t.DuringTheWait([&t] { t.store.CancelWaits(); });
                         EXPECT_EQ(t.Write("new"), Status::Cancelled);
                       },
                       QString("old")}),
    [](const auto& info) { return std::string(info.param.name); });
