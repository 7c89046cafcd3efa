// The backup-set editor's rules, without a window: the coded choices of its lists, the characters a
// set name may not hold, the password and schedule checks, and the next due moment stored when the
// editor closes.
#pragma once

#include <QChar>
#include <QString>
#include <optional>
#include <vector>

#include "BackupSet.h"
#include "schedule/Schedule.h"

namespace editor {

// One entry of a drop-down list: the text shown and the code stored in the column.
struct TChoice {
  QString text;
  int code;
};

const std::vector<TChoice>& StoreFolderChoices();  // StoreFolderOptionID
const std::vector<TChoice>& BackupTypeChoices();   // BackupTypeID
const std::vector<TChoice>& VersioningChoices();   // VersioningType
const std::vector<TChoice>& DeleteOldChoices();    // VersioningDelOld (a radio group)
const std::vector<TChoice>& EncryptionChoices();   // EncryptionTypeID
const std::vector<TChoice>& ScheduleChoices();     // SchdTypeID
const std::vector<TChoice>& DayOfMonthChoices();   // SchdDayOfMonth: 1st .. 28th, "Last Day" = 32

// The list position of a stored code; -1 when the code is not in the list.
int IndexOfCode(const std::vector<TChoice>& choices, int code);

// Typed into the name box, each of these is refused with kNameKeyMessage.
inline constexpr const char* kNameKeyMessage =
    "Backup Set name cannot contain any of the characters : \\ / : * ? \" < > | .";
bool IsForbiddenNameKey(QChar c);

inline constexpr const char* kBackupTypeFullText = "All files will be backed up everytime.";
inline constexpr const char* kBackupTypeIncrementalText =
    "A full backup will be done for the first time. Subsequently only new and changed files will be "
    "backed up";

// The numbers the editor offers for the versions to keep (the hours of an every-few-hours schedule
// are schedule::kMinInterval .. kMaxInterval). A stored number outside its range is shown and kept
// as it is until the user changes it.
inline constexpr int kMinVersionsToKeep = 1;
inline constexpr int kMaxVersionsToKeep = 9999;

enum class TNumberField { VersionsToKeep, Interval };
struct TRangeRefusal {
  TNumberField field;
  QString message;  // names the field and its range
};
// A number of `set` that lies outside its range and differs from `loaded` (the set as the editor
// showed it), or that the user made count (an every-few-hours schedule, deleting old versions) where
// it did not; empty when there is none.
std::optional<TRangeRefusal> CheckRanges(const TBackupSet& set, const TBackupSet& loaded);

// The password page: True when no password is wanted or the password is given and confirmed
// exactly; otherwise False with the message to show.
bool CheckPassword(int encryptionTypeId, const QString& password, const QString& confirmation,
                   QString& message);

// The schedule as the editor leaves it. `opened` is the schedule the set had when the editor was
// opened on it (none for a new set): a schedule that has a stored next due moment and whose fields
// the user left alone keeps that moment, even when it has passed (the scheduler runs it next) or
// when an every-few-hours series' time of day has passed today.
bool CheckSchedule(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened,
                   plm::TDateTime now, QString& message);

// The next due moment to store when the editor closes with OK: the kept moment, or the moment
// computed from the fields; 0 switches the schedule off.
plm::TDateTime NextRunOnOk(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened,
                           plm::TDateTime now);
// A schedule of a type that no list of the editor offers, left alone by the user: OK stores no next
// due moment for it (none would switch it off), so it stays as stored.
bool UnknownScheduleLeftAlone(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened);
// The same for Cancel, which leaves a kept moment alone and never switches a schedule off: empty
// when nothing is to be stored. `stored` is the row as it is stored after the cancel.
std::optional<plm::TDateTime> NextRunOnCancel(const TScheduleFields& stored,
                                              const std::optional<TScheduleFields>& opened,
                                              plm::TDateTime now);

// The same schedule: the type and the fields that type reads (the time of day in whole minutes).
bool SameSchedule(const TScheduleFields& a, const TScheduleFields& b);

// The stored next due moment of a schedule that the user left alone; empty otherwise.
std::optional<plm::TDateTime> KeptMoment(const TScheduleFields& fields,
                                         const std::optional<TScheduleFields>& opened);

// Where a stored set writes its archive: its destination folder and name.
struct TSetPlace {
  int id = 0;
  QString name;
  QString folder;
};

// The archive path of a set as its run forms it, before a version suffix: the destination folder
// (cleaned, its links resolved where it exists) and the name with ".zip".
QString ArchivePath(const QString& folder, const QString& name);

// Two sets that write one archive would each replace the other's: empty when no other set than the
// one with setId writes to the archive of folder and name, else the message that names that set.
// Names compare without regard to letter case, as they do on the removable disks backups go to.
std::optional<QString> DuplicateArchiveMessage(int setId, const QString& name, const QString& folder,
                                               const std::vector<TSetPlace>& sets);

// An incremental set whose encryption or password changes while its archive exists: that archive
// holds its files under the old password, and the next run puts it aside and starts a new one. The
// message that says so; empty when nothing of the kind will happen.
std::optional<QString> CipherChangeNotice(int backupType, int openedEncryption, const QString& openedPassword,
                                          int encryption, const QString& password, const QString& archive);

}  // namespace editor
