// The backup-set tables: their creation script, and the codes and texts of the set's status.
#pragma once

// Creates what is missing of the two tables and their indexes; safe to run on every start.
extern const char* const kBackupSetCreationScript;

// StatusID codes of a backup set, with the Status text written beside them.
enum TSetStatus : int {
  ssNotBackedUp = 0,
  ssError = 1,
  ssInProgress = 2,
  ssDone = 3,
};

inline constexpr const char* kStatusNotBackedUp = "Not Backed Up";
// Written at start-up into a set whose run ended with the process that ran it.
inline constexpr const char* kStatusInterrupted = "ERROR : Last Run Was Interrupted";
