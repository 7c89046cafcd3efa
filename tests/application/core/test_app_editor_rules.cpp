// The editor's rules without a window: the coded lists, the name keys, the password and schedule
// checks, and what OK and Cancel store as the next due moment.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <functional>

#include "FakeClock.h"
#include "Preferences.h"
#include "SetsFixture.h"
#include "TempFolder.h"
#include "editor/BackupSetRules.h"
#include "editor/FileListDraft.h"

using plm::TDateTime;

namespace {

QStringList Texts(const std::vector<editor::TChoice>& choices) {
  QStringList texts;
  for (const auto& c : choices) texts << QStringLiteral("%1=%2").arg(c.text).arg(c.code);
  return texts;
}

TScheduleFields Fields(int type, const char* time, int interval = 2) {
  TScheduleFields f;
  f.typeId = type;
  if (time) f.time = TimeOfDay(time);
  f.interval = interval;
  f.dayOfMonth = 32;
  return f;
}

}  // namespace

TEST(EditorRules, ListsStoreTheirCodes) {
  EXPECT_EQ(
      Texts(editor::ScheduleChoices()),
      QStringList({"Do NOT schedule a backup=0", "Just ONCE only=1", "At specified hourly intervals DAILY=2",
                   "On specified days of the WEEK=3", "Once a MONTH only=4"}));
  EXPECT_EQ(Texts(editor::EncryptionChoices()).join('|'),
            "Do not set a password for this backup set=0|Normal Encryption (Zip 2.0 compatible)=1|"
            "Strong Encryption (128-bit AES-2)=2");
  const QStringList days = Texts(editor::DayOfMonthChoices());
  ASSERT_EQ(days.size(), 29);
  for (const char* expected : {"1st=1", "2nd=2", "3rd=3", "4th=4", "11th=11", "12th=12", "13th=13", "20th=20",
                               "21st=21", "22nd=22", "23rd=23", "24th=24", "28th=28", "Last Day=32"}) {
    EXPECT_TRUE(days.contains(expected)) << expected;
  }
  EXPECT_EQ(editor::IndexOfCode(editor::DayOfMonthChoices(), 32), 28);
  EXPECT_EQ(editor::IndexOfCode(editor::DayOfMonthChoices(), 30), -1);
}

TEST(EditorRules, NameKeys) {
  for (QChar c : QStringLiteral("\\/:*?\"<>|.")) EXPECT_TRUE(editor::IsForbiddenNameKey(c)) << c.toLatin1();
  for (QChar c : QStringLiteral("-_ aZ9,'()")) EXPECT_FALSE(editor::IsForbiddenNameKey(c)) << c.toLatin1();
  EXPECT_STREQ(editor::kNameKeyMessage,
               "Backup Set name cannot contain any of the characters : \\ / : * ? \" < > | .");
}

TEST(EditorRules, CheckPassword) {
  struct Case {
    int type;
    const char* password;
    const char* confirmation;
    const char* message;  // "" passes
  } cases[] = {
      {0, "", "", ""},
      {0, "abc", "xyz", ""},
      {1, "", "", "You must enter a password or disable password protection"},
      {2, "", "abc", "You must enter a password or disable password protection"},
      {1, "Secret", "", "You must confirm your password"},
      {1, "Secret", "Secrets", "Passwords do not match"},
      {1, "Secret", "secret", "Passwords do not match"},
      {2, "Secret", "Secret", ""},
  };
  for (const Case& c : cases) {
    QString message = "stale";
    EXPECT_EQ(editor::CheckPassword(c.type, c.password, c.confirmation, message), *c.message == 0);
    EXPECT_EQ(message.toStdString(), c.message) << c.type << " " << c.password << "/" << c.confirmation;
  }
}

TEST(EditorRules, CheckScheduleOfANewSet) {
  struct Case {
    int type;
    const char* date;  // once-only date, nullptr empty
    const char* time;  // nullptr empty
    bool anyWeekday;
    const char* message;
  } cases[] = {
      {stNone, nullptr, nullptr, false, ""},
      {stOnce, nullptr, "14:00", true, "Scheduled date and time cannot be left blank"},
      {stOnce, "2026-05-12 00:00", nullptr, true, "Scheduled date and time cannot be left blank"},
      {stOnce, "2026-05-12 00:00", "09:59", true, "Scheduled time has already elapsed"},
      {stOnce, "2026-05-12 00:00", "10:00", true, ""},  // equal to now passes
      {stOnce, "2026-05-11 00:00", "23:00", true, "Scheduled time has already elapsed"},
      {stEveryHours, nullptr, nullptr, true, "Scheduled time cannot be left blank"},
      {stEveryHours, nullptr, "09:00", true, "Scheduled time has already elapsed"},
      {stEveryHours, nullptr, "10:00", true, ""},
      {stWeekly, nullptr, nullptr, false, "You must select at least one day to perform a backup"},
      {stWeekly, nullptr, nullptr, true, "Scheduled time cannot be left blank"},
      {stWeekly, nullptr, "09:00", true, ""},  // a passed time of day is fine weekly
      {stMonthly, nullptr, nullptr, false, ""},
      {7, nullptr, nullptr, false, ""},
  };
  const TDateTime now = Moment("2026-05-12 10:00");
  for (const Case& c : cases) {
    TScheduleFields f = Fields(c.type, c.time);
    if (c.date) f.date = Moment(c.date);
    f.weekdays[4] = c.anyWeekday;
    QString message;
    EXPECT_EQ(editor::CheckSchedule(f, std::nullopt, now, message), *c.message == 0);
    EXPECT_EQ(message.toStdString(), c.message) << "type " << c.type << " time " << (c.time ? c.time : "-");
  }
}

TEST(EditorRules, ARunningEveryFewHoursSeriesIsKept) {
  // Every 5 hours from 17:00: after the runs at 17:00 and 22:00 the row holds the 03:00 run of
  // tomorrow; at 23:00 the time of day 03:00 has passed today.
  TScheduleFields opened = Fields(stEveryHours, "03:00", 5);
  opened.nextBackup = Moment("2026-05-13 03:00");
  opened.date = Moment("2026-05-13 00:00");
  const TDateTime now = Moment("2026-05-12 23:00");
  QString message;

  EXPECT_TRUE(editor::CheckSchedule(opened, opened, now, message)) << message.toStdString();
  EXPECT_EQ(Text(editor::NextRunOnOk(opened, opened, now)), "2026-05-13 03:00:00");
  EXPECT_FALSE(editor::NextRunOnCancel(opened, opened, now));  // nothing to store: the moment stays

  // Changing the interval or the time of day starts a new series, counted from today.
  for (const TScheduleFields& changed :
       {Fields(stEveryHours, "03:00", 4), Fields(stEveryHours, "03:30", 5)}) {
    EXPECT_FALSE(editor::CheckSchedule(changed, opened, now, message));
    EXPECT_EQ(message.toStdString(), "Scheduled time has already elapsed");
    EXPECT_EQ(Text(editor::NextRunOnOk(changed, opened, now)), "0");
  }
  // A set that had no series yet (or a new set) is refused as before.
  TScheduleFields idle = opened;
  idle.nextBackup.reset();
  EXPECT_FALSE(editor::CheckSchedule(opened, idle, now, message));
  EXPECT_FALSE(editor::CheckSchedule(opened, std::nullopt, now, message));
}

TEST(EditorRules, CancelNeverSwitchesAScheduleOff) {
  // A daily start time that has passed today computes to nothing: Cancel stores nothing.
  const TScheduleFields daily = Fields(stEveryHours, "09:00");
  EXPECT_FALSE(editor::NextRunOnCancel(daily, daily, Moment("2026-05-12 10:00")));
  // What can be computed is stored.
  TScheduleFields weekly = Fields(stWeekly, "17:00");
  weekly.weekdays[4] = true;  // Friday
  const auto next = editor::NextRunOnCancel(weekly, weekly, Moment("2026-05-13 10:00"));
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), "2026-05-15 17:00:00");
  EXPECT_FALSE(editor::NextRunOnCancel(Fields(stNone, nullptr), std::nullopt, Moment("2026-05-13 10:00")));
}

// A due moment that passed while the scheduler was not running: OK without a schedule change and
// Cancel keep it, so the next tick runs the missed backup; a changed schedule counts from now.
TEST(EditorRules, AnOverdueMomentIsKeptUntilTheScheduleChanges) {
  const TDateTime now = Moment("2026-05-20 10:00");  // a Wednesday
  TScheduleFields weekly = Fields(stWeekly, "17:00");
  weekly.weekdays[4] = true;  // Friday
  weekly.nextBackup = Moment("2026-05-15 17:00");
  TScheduleFields monthly = Fields(stMonthly, "09:00");
  monthly.dayOfMonth = 15;
  monthly.nextBackup = Moment("2026-05-15 09:00");
  TScheduleFields lastDay = Fields(stMonthly, "17:00");
  lastDay.dayOfMonth = 31;  // stored above 28, shown as "Last Day" (32)
  lastDay.nextBackup = Moment("2026-04-30 17:00");
  TScheduleFields hourly = Fields(stEveryHours, "03:00", 5);
  hourly.nextBackup = Moment("2026-05-19 03:00");
  TScheduleFields once = Fields(stOnce, "14:00");
  once.date = Moment("2026-05-19 00:00");
  once.nextBackup = Moment("2026-05-19 14:00");

  for (const TScheduleFields& opened : {weekly, monthly, lastDay, hourly, once}) {
    SCOPED_TRACE(opened.typeId);
    TScheduleFields unchanged = opened;
    if (opened.dayOfMonth == 31) unchanged.dayOfMonth = 32;
    QString message;
    EXPECT_TRUE(editor::CheckSchedule(unchanged, opened, now, message)) << message.toStdString();
    EXPECT_EQ(editor::NextRunOnOk(unchanged, opened, now), *opened.nextBackup);
    EXPECT_FALSE(editor::NextRunOnCancel(opened, opened, now));
  }

  struct Change {
    const char* what;
    TScheduleFields fields;
    const char* next;
  };
  TScheduleFields monday = weekly;
  monday.weekdays = {true, false, false, false, false, false, false};
  TScheduleFields later = weekly;
  later.time = TimeOfDay("18:00");
  TScheduleFields day16 = monthly;
  day16.dayOfMonth = 16;
  TScheduleFields asMonthly = weekly;
  asMonthly.typeId = stMonthly;
  asMonthly.dayOfMonth = 28;
  const Change changes[] = {
      {"another weekday", monday, "2026-05-25 17:00:00"},
      {"another time of day", later, "2026-05-22 18:00:00"},
      {"another day of the month", day16, "2026-06-16 09:00:00"},
      {"another type", asMonthly, "2026-05-28 17:00:00"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const TScheduleFields& opened = c.fields.dayOfMonth == 16 ? monthly : weekly;
    EXPECT_EQ(Text(editor::NextRunOnOk(c.fields, opened, now)), c.next);
    // Adding files stores the editor's fields before a Cancel: those count from now as well.
    const auto cancelled = editor::NextRunOnCancel(c.fields, opened, now);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(Text(*cancelled), c.next);
  }
}

// Two sets with one archive would replace each other's backups: the second is refused, with a
// message that names the set that writes there, however the folder is spelt.
TEST(EditorRules, ASetThatWouldWriteAnotherSetsArchiveIsRefused) {
  ScopedTempFolder tmp;
  const QString root = QString::fromStdString(tmp.Str());
  std::filesystem::create_directories(tmp.Path() / "Backups");
  std::filesystem::create_directory_symlink(tmp.Path() / "Backups", tmp.Path() / "link");
  const QString backups = root + "/Backups/";
  const std::vector<editor::TSetPlace> sets = {{1, "Docs", backups}, {2, "Mail", ""}};
  struct Case {
    const char* what;
    int id;
    QString name;
    QString folder;
    bool refused;
  };
  const Case cases[] = {
      {"the same folder and name", 7, "Docs", backups, true},
      {"the folder without its slash", 7, "Docs", root + "/Backups", true},
      {"the folder with dots and doubled slashes", 7, "Docs", root + "/Backups/..//Backups//", true},
      {"the folder through a link", 7, "Docs", root + "/link/", true},
      {"the name in other letter case", 7, "DOCS", backups, true},
      {"the set itself", 1, "Docs", backups, false},
      {"another name", 7, "Docs - Copy", backups, false},
      {"another folder", 7, "Docs", root + "/Other/", false},
      {"a set without destination", 7, "Mail", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto message = editor::DuplicateArchiveMessage(c.id, c.name, c.folder, sets);
    ASSERT_EQ(message.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(*message, "The backup set \"Docs\" already writes its archive to " + backups +
                              "Docs.zip. Each backup would replace the other's: give this backup set "
                              "another name or destination folder.");
    }
  }
}

// Changing the encryption or password of an incremental set whose archive exists: the editor says
// what the next run does; nothing is said when nothing of the kind happens.
TEST(EditorRules, ACipherChangeOfASetWithAnArchiveIsAnnounced) {
  ScopedTempFolder tmp;
  const QString archive = QString::fromStdString((tmp.Path() / "Docs.zip").string());
  const QString missing = QString::fromStdString((tmp.Path() / "None.zip").string());
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  struct Case {
    const char* what;
    int type, oldEncryption;
    const char* oldPassword;
    int encryption;
    const char* password;
    const QString& path;
    bool announced;
  };
  const Case cases[] = {
      {"a new password", 1, 1, "Tr0ub4dor", 1, "c0rrect h0rse", archive, true},
      {"the same password, another cipher", 1, 1, "Tr0ub4dor", 2, "Tr0ub4dor", archive, true},
      {"a password where there was none", 1, 0, "", 2, "c0rrect h0rse", archive, true},
      {"no password any more", 1, 2, "Tr0ub4dor", 0, "", archive, true},
      {"the same setting", 1, 2, "Tr0ub4dor", 2, "Tr0ub4dor", archive, false},
      {"no password before or after", 1, 0, "", 0, "", archive, false},
      {"a full backup writes each archive anew", 0, 1, "Tr0ub4dor", 1, "c0rrect h0rse", archive, false},
      {"no archive yet", 1, 1, "Tr0ub4dor", 1, "c0rrect h0rse", missing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto notice =
        editor::CipherChangeNotice(c.type, c.oldEncryption, c.oldPassword, c.encryption, c.password, c.path);
    ASSERT_EQ(notice.has_value(), c.announced);
    if (c.announced) {
      EXPECT_TRUE(notice->startsWith("The archive " + archive + " holds the files of this backup set"));
      EXPECT_FALSE(notice->contains("Tr0ub4dor") || notice->contains("c0rrect"));
    }
  }
}

// A number outside the editor's range is kept as stored; one the user changed must lie within it.
TEST(EditorRules, ANumberOutsideItsRangeIsRefusedOnlyWhenChanged) {
  TBackupSet loaded;
  loaded.VersioningNoToKeep = 20000;
  loaded.SchdInterval = 0;
  TBackupSet set = loaded;
  EXPECT_FALSE(editor::CheckRanges(set, loaded));
  struct Case {
    int versions, interval;
    std::optional<editor::TNumberField> refused;
  };
  const Case cases[] = {
      {9999, 0, std::nullopt},
      {1, 24, std::nullopt},
      {10000, 0, editor::TNumberField::VersionsToKeep},
      {20000, 25, editor::TNumberField::Interval},
      {0, 0, editor::TNumberField::VersionsToKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.versions).arg(c.interval).toStdString());
    set.VersioningNoToKeep = c.versions;
    set.SchdInterval = c.interval;
    const auto refusal = editor::CheckRanges(set, loaded);
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->field, *c.refused);
    EXPECT_EQ(refusal->message, *c.refused == editor::TNumberField::Interval
                                    ? "The number of hours between backups must be from 1 to 24"
                                    : "The number of versions to keep must be from 1 to 9999");
  }
}

// A number left alone outside its range is refused too when the user chooses what makes it count: an
// every-few-hours schedule with no hours stored (shown as 0) would stop after its first run, and a
// shown 0 versions to keep would keep one. Where it counted already it stays as stored.
TEST(EditorRules, ANumberOutsideItsRangeIsRefusedWhenTheUserMakesItCount) {
  TBackupSet loaded;
  loaded.BackupTypeID = 0;
  loaded.VersioningType = 1;
  loaded.VersioningDelOld = 0;
  loaded.SchdTypeID = stNone;
  struct Case {
    const char* name;
    std::function<void(TBackupSet&)> stored, chosen;
    std::optional<editor::TNumberField> refused;
  };
  const Case cases[] = {
      {"EveryFewHoursChosenWithNoHours", [](TBackupSet& s) { s.SchdInterval = 0; },
       [](TBackupSet& s) { s.SchdTypeID = stEveryHours; }, editor::TNumberField::Interval},
      {"EveryFewHoursChosenWith48Hours", [](TBackupSet& s) { s.SchdInterval = 48; },
       [](TBackupSet& s) { s.SchdTypeID = stEveryHours; }, editor::TNumberField::Interval},
      {"EveryFewHoursChosenWithItsHours", [](TBackupSet& s) { s.SchdInterval = 5; },
       [](TBackupSet& s) { s.SchdTypeID = stEveryHours; }, std::nullopt},
      {"EveryFewHoursKept",
       [](TBackupSet& s) {
         s.SchdInterval = 0;
         s.SchdTypeID = stEveryHours;
       },
       [](TBackupSet& s) { s.SchdNextBackUpTime = QTime(18, 0); }, std::nullopt},
      {"WeeklyChosenWithNoHours", [](TBackupSet& s) { s.SchdInterval = 0; },
       [](TBackupSet& s) { s.SchdTypeID = stWeekly; }, std::nullopt},
      {"DeletingOldVersionsChosenWithNoneToKeep", [](TBackupSet& s) { s.VersioningNoToKeep = 0; },
       [](TBackupSet& s) { s.VersioningDelOld = 1; }, editor::TNumberField::VersionsToKeep},
      {"DeletingOldVersionsKept",
       [](TBackupSet& s) {
         s.VersioningNoToKeep = 0;
         s.VersioningDelOld = 1;
       },
       [](TBackupSet& s) { s.Name = "Renamed"; }, std::nullopt},
      {"IncrementalChosenWithNoneToKeep",
       [](TBackupSet& s) {
         s.VersioningNoToKeep = 0;
         s.VersioningDelOld = 1;
         s.BackupTypeID = 1;
       },
       [](TBackupSet& s) { s.BackupTypeID = 1; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBackupSet stored = loaded;
    stored.VersioningNoToKeep = 3;
    stored.SchdInterval = 2;
    c.stored(stored);
    TBackupSet set = stored;
    c.chosen(set);
    const auto refusal = editor::CheckRanges(set, stored);
    ASSERT_EQ(refusal.has_value(), c.refused.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->field, *c.refused);
    }
  }
}

// The editor's file list reaches the store only through Store: the rows removed go, those added
// follow the ones kept, and rows kept are not written again.
TEST(FileListDraft, StoresOnlyWhatWasChanged) {
  SetsFixture sets;
  const int id = sets.AddSet("Docs");
  TStoreTable& detail = sets.dm->tblBackupSetDetail;
  for (const char* file : {"/b.txt", "/c.txt"}) {
    detail.Append();
    detail.SetValue("FoldersToBackup", file);
    detail.Post();
  }
  const auto stored = [&] {
    QStringList rows;
    for (detail.First(); !detail.Eof(); detail.Next())
      rows << QStringLiteral("%1 %2").arg(detail.AsInteger("ID")).arg(detail.AsString("FoldersToBackup"));
    return rows;
  };
  const QStringList before = stored();
  ASSERT_EQ(before.size(), 3);

  editor::TFileListDraft draft;
  draft.Load(detail);
  draft.Remove(0);
  draft.Add("/d.txt");
  draft.Remove(7);  // nothing there
  draft.Add("/e/*.*");
  draft.Remove(2);  // the /d.txt just added
  EXPECT_EQ(draft.Items(), QStringList({"/b.txt", "/c.txt", "/e/*.*"}));
  EXPECT_EQ(stored(), before);  // nothing stored yet

  draft.Store(detail);
  const QStringList after = stored();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.mid(0, 2), before.mid(1, 2));  // kept rows keep their IDs
  EXPECT_TRUE(after[2].endsWith(" /e/*.*"));
  EXPECT_EQ(draft.Items(), QStringList({"/b.txt", "/c.txt", "/e/*.*"}));
  draft.Store(detail);  // stored again: nothing changes
  EXPECT_EQ(stored(), after);

  draft.RemoveAll();
  EXPECT_TRUE(draft.IsEmpty());
  draft.Store(detail);
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_EQ(sets.Main().AsInteger("ID"), id);
}

TEST(Preferences, DefaultsAndStoredText) {
  ScopedTempFolder tmp;
  const QString file = QString::fromStdString((tmp.Path() / "Quorvel.conf").string());
  quorvel::ui::TRegistryIniFile registry(file);
  TPreferences prefs(registry);
  EXPECT_FALSE(prefs.StartInBackground());
  EXPECT_TRUE(prefs.ShowBallonTips());
  EXPECT_FALSE(prefs.LiveUpdate());
  EXPECT_FALSE(prefs.SupressTips());
  EXPECT_TRUE(prefs.TipWanted("Tip10"));

  prefs.SetStartInBackground(true);
  prefs.SetShowBallonTips(false);
  prefs.SetTipDismissed("Tip20", true);
  prefs.SetSupressTips(true);
  EXPECT_FALSE(prefs.TipWanted("Tip10"));
  prefs.SetSupressTips(false);
  EXPECT_TRUE(prefs.TipWanted("Tip10"));
  EXPECT_FALSE(prefs.TipWanted("Tip20"));  // dismissed for good, also with tips on again

  QFile raw(file);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray text = raw.readAll();
  for (const char* line :
       {"[Options]", "StartInBackground=1", "ShowBallonTips=0", "[Tips]", "Tip20=1", "SupressTips=0"}) {
    EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();
  }
}
