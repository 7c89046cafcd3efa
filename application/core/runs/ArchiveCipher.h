// Whether a set's archive holds its files under the set's encryption and password as they are now.
// An archive never holds entries under two passwords: a set whose encryption or password changed
// starts a new archive, and the old one is kept aside (TBackupRun).
#pragma once

#include <QString>

enum class TCipherMatch {
  Matches,  // every file entry looked at opens with the set's setting (or there is none)
  Differs,  // an entry is stored without, or with another, encryption or password
  Unknown,  // the archive cannot be read: the writer says why when it reads it
};

// encryption: the set's EncryptionTypeID (0 none, 1 the traditional cipher, 2 WinZip AES). The
// kind of every file entry is compared; the password is tried on every encrypted entry of a small
// archive, and on the first and last 32 of a large one (the old entries of an archive come first).
TCipherMatch MatchArchiveCipher(const QString& archive, int encryption, const QString& password);
