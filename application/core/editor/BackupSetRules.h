// The backup-set editor's rules, without a window: the coded choices of its lists, the characters a
// set name may not hold, the password and schedule checks, and the next due moment stored when the
// editor closes.
#pragma once

#include <QChar>
#include <QString>
#include <optional>
#include <vector>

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

// The password page: True when no password is wanted or the password is given and confirmed
// exactly; otherwise False with the message to show.
bool CheckPassword(int encryptionTypeId, const QString& password, const QString& confirmation,
                   QString& message);

// The schedule as the editor leaves it. `opened` is the schedule the set had when the editor was
// opened on it (none for a new set): an every-few-hours series that is running (it has a stored
// next due moment) and whose interval and time of day the user left alone is kept as it is, even
// when its time of day has passed today.
bool CheckSchedule(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened,
                   plm::TDateTime now, QString& message);

// The next due moment to store when the editor closes with OK: the kept series' stored moment, or
// the moment computed from the fields; 0 switches the schedule off.
plm::TDateTime NextRunOnOk(const TScheduleFields& fields, const std::optional<TScheduleFields>& opened,
                           plm::TDateTime now);
// The same for Cancel, which never switches a schedule off: empty when nothing is to be stored.
std::optional<plm::TDateTime> NextRunOnCancel(const TScheduleFields& fields,
                                              const std::optional<TScheduleFields>& opened,
                                              plm::TDateTime now);

// The stored next due moment of a running every-few-hours series that the user left alone; empty
// otherwise.
std::optional<plm::TDateTime> KeptSeriesMoment(const TScheduleFields& fields,
                                               const std::optional<TScheduleFields>& opened);

}  // namespace editor
