/*
 * Supplies the backup-set editor's fixed choice lists and the checks it makes before a set is
 * saved: passwords, number ranges, schedules, archives that two sets would share, and a notice
 * when an incremental set's password setting changes. Each choice list is built once, on first
 * use, as a function-local static, and IndexOfCode finds a code's position in it. The schedule
 * helpers all go through KeptMoment: while the schedule still matches the one the editor opened
 * with, the stored next due moment is kept instead of being worked out again. CheckSchedule's
 * elapsed test, NextRunOnOk and NextRunOnCancel all depend on that rule.
 */
#include "editor/BackupSetRules.h"

#include <QDir>
#include <QFileInfo>

namespace editor {

using plm::TDateTime;

namespace {

// Days 1 to 28 only, each with its ordinal suffix: 11 to 13 are teens and take "th", 21 ends in 1
// and takes "st", 22 takes "nd", 23 takes "rd", 20 takes "th". A "Last Day" entry with code 32,
// beyond any real day, is then added after them.
std::vector<TChoice> MakeDayOfMonthChoices() {
  std::vector<TChoice> days;
  for (int day = 1; day <= 28; ++day) {
    const int lastDigit = day % 10;
    const bool teen = day >= 11 && day <= 13;
    const char* suffix = teen || lastDigit == 0 || lastDigit > 3 ? "th"
                         : lastDigit == 1                        ? "st"
                         : lastDigit == 2                        ? "nd"
                                                                 : "rd";
    days.push_back({QString::number(day) + QLatin1String(suffix), day});
  }
  days.push_back({QStringLiteral("Last Day"), 32});
  return days;
}

// Minutes since midnight: the editor keeps whole minutes only.
std::optional<int64_t> MinuteOfDay(const std::optional<TDateTime>& time) {
  if (!time) return std::nullopt;
  // Seconds and milliseconds are dropped by the integer division, so 09:30:59 gives 570, the same
  // as 09:30:00.
  return time->MsOfDay() / 60'000;
}

TDateTime Today(TDateTime now) {
  // Rebuilds the moment from whole days only, which gives midnight at the start of now's day.
  return TDateTime::FromMilliseconds(int64_t{now.Days()} * TDateTime::MsPerDay);
}

}  // namespace

const std::vector<TChoice>& StoreFolderChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Parent & Sub Folders (Recommended)"), 0},
      {QStringLiteral("Sub Folders Only"), 1},
  };
  return choices;
}

const std::vector<TChoice>& BackupTypeChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Full Backup (All Files : Slower)"), 0},
      {QStringLiteral("Incremental (New & Changed Files Only : Faster)"), 1},
  };
  return choices;
}

const std::vector<TChoice>& VersioningChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Do NOT save different versions. Always overwrite the last backup"), 0},
      {QStringLiteral("Save different versions by appending the date & time to the backup file name"), 1},
  };
  return choices;
}

const std::vector<TChoice>& DeleteOldChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Do not delete any versions"), 0},
      {QStringLiteral("Automatically delete older versions"), 1},
  };
  return choices;
}

const std::vector<TChoice>& EncryptionChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Do not set a password for this backup set"), 0},
      {QStringLiteral("Normal Encryption (Zip 2.0 compatible)"), 1},
      {QStringLiteral("Strong Encryption (128-bit AES-2)"), 2},
  };
  return choices;
}

const std::vector<TChoice>& ScheduleChoices() {
  static const std::vector<TChoice> choices = {
      {QStringLiteral("Do NOT schedule a backup"), 0},
      {QStringLiteral("Just ONCE only"), 1},
      {QStringLiteral("At specified hourly intervals DAILY"), 2},
      {QStringLiteral("On specified days of the WEEK"), 3},
      {QStringLiteral("Once a MONTH only"), 4},
  };
  return choices;
}

const std::vector<TChoice>& DayOfMonthChoices() {
  static const std::vector<TChoice> choices = MakeDayOfMonthChoices();
  return choices;
}

// Position of the first choice with that code, or -1 when there is none; for example, code 32 in
// DayOfMonthChoices gives 28.
int IndexOfCode(const std::vector<TChoice>& choices, int code) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

bool IsForbiddenNameKey(QChar c) {
  return QStringLiteral("\\/:*?\"<>.|").contains(c);
}

// Encryption type 0 accepts any input and returns true. Otherwise only the first failing test sets
// the message, tried in this order: empty password, empty confirmation, mismatch.
bool CheckPassword(int encryptionTypeId, const QString& password, const QString& confirmation,
                   QString& message) {
  message.clear();
  if (encryptionTypeId == 0) return true;
  if (password.isEmpty()) {
    message = QStringLiteral("You must enter a password or disable password protection");
  } else if (confirmation.isEmpty()) {
    message = QStringLiteral("You must confirm your password");
  } else if (confirmation != password) {
    message = QStringLiteral("Passwords do not match");
  }
  return message.isEmpty();
}

// Returns only the first refusal, with the versions count tried before the hour interval, or
// nothing when both numbers pass.
std::optional<TRangeRefusal> CheckRanges(const TBackupSet& set, const TBackupSet& loaded) {
  const auto outside = [](int value, int minimum, int maximum) { return value < minimum || value > maximum; };
  // A number is checked when the user changed it, or chose what makes it count (where it counted
  // already, it stays as stored).
  const auto checked = [&](auto number, auto counts) {
    // Example: a set loaded without deleting old versions, then switched to delete them, has its
    // unchanged VersioningNoToKeep checked, because the number now counts for the first time.
    return set.*number != loaded.*number || (counts(set) && !counts(loaded));
  };
  // The count only matters for a full backup (type 0) that versions by date (1) and deletes old
  // versions (1).
  const auto deletesOldVersions = [](const TBackupSet& s) {
    return s.BackupTypeID == 0 && s.VersioningType == 1 && s.VersioningDelOld == 1;
  };
  const auto everyFewHours = [](const TBackupSet& s) { return s.SchdTypeID == stEveryHours; };
  if (checked(&TBackupSet::VersioningNoToKeep, deletesOldVersions) &&
      outside(set.VersioningNoToKeep, kMinVersionsToKeep, kMaxVersionsToKeep)) {
    return TRangeRefusal{TNumberField::VersionsToKeep,
                         QStringLiteral("The number of versions to keep must be from %1 to %2")
                             .arg(kMinVersionsToKeep)
                             .arg(kMaxVersionsToKeep)};
  }
  if (checked(&TBackupSet::SchdInterval, everyFewHours) &&
      outside(set.SchdInterval, schedule::kMinInterval, schedule::kMaxInterval)) {
    return TRangeRefusal{TNumberField::Interval,
                         QStringLiteral("The number of hours between backups must be from %1 to %2")
                             .arg(schedule::kMinInterval)
                             .arg(schedule::kMaxInterval)};
  }
  return std::nullopt;
}

// Different types never match. Times are compared by whole minute, and each type compares only the
// fields it uses; stNone and unknown types match on type alone.
bool SameSchedule(const TScheduleFields& a, const TScheduleFields& b) {
  if (a.typeId != b.typeId) return false;
  const bool sameTime = MinuteOfDay(a.time) == MinuteOfDay(b.time);
  const auto dayOf = [](const std::optional<TDateTime>& date) {
    return date ? std::optional<int>(date->Days()) : std::nullopt;
  };
  // Any day at or past kLastDayFrom becomes one value, so "Last Day" (32) and another day in that
  // range count as the same monthly schedule.
  const auto lastDayAware = [](const std::optional<int>& day) {
    return day && *day >= schedule::kLastDayFrom ? std::optional<int>(schedule::kLastDayFrom) : day;
  };
  switch (a.typeId) {
    case stOnce:
      // Dates are compared by day number only, so their time parts are ignored.
      return sameTime && dayOf(a.date) == dayOf(b.date);
    case stEveryHours:
      return sameTime && a.interval == b.interval;
    case stWeekly:
      return sameTime && a.weekdays == b.weekdays;
    case stMonthly:
      return sameTime && lastDayAware(a.dayOfMonth) == lastDayAware(b.dayOfMonth);
    default:
      return true;
  }
}

std::optional<TDateTime> KeptMoment(const TScheduleFields& fields,
                                    const std::optional<TScheduleFields>& opened) {
  // Nothing is kept without an opened schedule or when the opened one had no next moment or a zero
  // one. The type must also lie between stOnce and stMonthly, and the schedule must be unchanged.
  if (!opened || !opened->nextBackup || *opened->nextBackup == TDateTime{}) return std::nullopt;
  if (fields.typeId < stOnce || fields.typeId > stMonthly || !SameSchedule(fields, *opened))
    return std::nullopt;
  return opened->nextBackup;
}

// A schedule left as it was opened is not refused as elapsed, even if its moment has passed; the
// stored moment stands. Weekly schedules have no elapsed test, and monthly and other types always
// pass.
bool CheckSchedule(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened, TDateTime now,
                   QString& message) {
  message.clear();
  switch (fields.typeId) {
    case stOnce:
      if (!fields.date || !fields.time) {
        message = QStringLiteral("Scheduled date and time cannot be left blank");
      } else if (!KeptMoment(fields, opened) && now > *fields.date + *fields.time) {
        message = QStringLiteral("Scheduled time has already elapsed");
      }
      break;
    case stEveryHours:
      if (!fields.time) {
        message = QStringLiteral("Scheduled time cannot be left blank");
      } else if (!KeptMoment(fields, opened) && now > Today(now) + *fields.time) {
        message = QStringLiteral("Scheduled time has already elapsed");
      }
      break;
    case stWeekly: {
      bool anyDay = false;
      for (bool day : fields.weekdays) anyDay = anyDay || day;
      if (!anyDay) {
        message = QStringLiteral("You must select at least one day to perform a backup");
      } else if (!fields.time) {
        message = QStringLiteral("Scheduled time cannot be left blank");
      }
      break;
    }
    default:
      break;
  }
  return message.isEmpty();
}

TDateTime NextRunOnOk(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened,
                      TDateTime now) {
  // The kept moment wins; otherwise the moment is worked out from the fields as the editor left
  // them.
  if (const auto kept = KeptMoment(fields, opened)) return *kept;
  return schedule::NextRunTime(fields, now, true);
}

bool UnknownScheduleLeftAlone(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened) {
  // True when the type code cannot be shown in ScheduleChoices (for example 7, which gives -1) and
  // is unchanged since opening.
  return opened && fields.typeId == opened->typeId && IndexOfCode(ScheduleChoices(), fields.typeId) < 0;
}

std::optional<TDateTime> NextRunOnCancel(const TScheduleFields& stored,
                                         const std::optional<TScheduleFields>& opened, TDateTime now) {
  // Nothing to write when the stored schedule keeps its moment, or when the worked-out moment is 0
  // (no next run).
  if (KeptMoment(stored, opened)) return std::nullopt;
  const TDateTime next = schedule::NextRunTime(stored, now, true);
  if (next == TDateTime{}) return std::nullopt;
  return next;
}

QString ArchivePath(const QString& folder, const QString& name) {
  // cleanPath removes "." and ".." parts and doubled separators. The canonical path, with links
  // followed, replaces the cleaned one only when the folder exists, because canonicalFilePath
  // gives an empty string otherwise.
  QString cleaned = QDir::cleanPath(folder);
  const QString real = QFileInfo(cleaned).canonicalFilePath();
  if (!real.isEmpty()) cleaned = real;
  // No separator is added after a path that already ends in "/" (the root), so "/" with "Docs"
  // gives "/Docs.zip".
  return cleaned + (cleaned.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name +
         QStringLiteral(".zip");
}

std::optional<QString> DuplicateArchiveMessage(int setId, const QString& name, const QString& folder,
                                               const std::vector<TSetPlace>& sets) {
  // A set with no folder or no name yet cannot clash with another.
  if (folder.isEmpty() || name.isEmpty()) return std::nullopt;
  const QString archive = ArchivePath(folder, name);
  for (const TSetPlace& other : sets) {
    // Names differ, so do the archives' file names: no folder needs looking up on disk.
    if (other.id == setId || other.folder.isEmpty() || other.name.compare(name, Qt::CaseInsensitive) != 0)
      continue;
    // Both sides go through ArchivePath, so two spellings or links of one folder compare equal.
    // The comparison ignores case, and the first clash found gives the message.
    const QString taken = ArchivePath(other.folder, other.name);
    if (taken.compare(archive, Qt::CaseInsensitive) == 0)
      return QStringLiteral(
                 "The backup set \"%1\" already writes its archive to %2. Each backup would replace the "
                 "other's: give this backup set another name or destination folder.")
          .arg(other.name, taken);
  }
  return std::nullopt;
}

std::optional<QString> CipherChangeNotice(int backupType, int openedEncryption, const QString& openedPassword,
                                          int encryption, const QString& password, const QString& archive) {
  // The setting counts as the same when the encryption type is unchanged and either it is 0 or the
  // password is also unchanged.
  const bool same = encryption == openedEncryption && (encryption == 0 || password == openedPassword);
  // No notice for a full backup (type 0), for an unchanged setting, or when no file exists at the
  // archive path; a folder there does not count.
  if (backupType == 0 || same || !QFileInfo(archive).isFile()) return std::nullopt;
  return QStringLiteral(
             "The archive %1 holds the files of this backup set under its old password setting. The next "
             "backup renames it, adding the date and time of that backup to its name, and starts a new "
             "archive under the new setting, so that no archive holds files under two passwords. The "
             "renamed archive opens as it did before.")
      .arg(archive);
}

}  // namespace editor
