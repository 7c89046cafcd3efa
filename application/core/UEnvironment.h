// Where the program keeps temporary files and its data.
#pragma once

#include <QString>

// The folder for temporary files: the environment variable "Temp", else TMPDIR, else "/tmp".
// Values are returned whole.
QString TempFolder();

// The user's application-data folder: the environment variable "APPDATA", else XDG_DATA_HOME when it
// holds an absolute path, else ".local/share" in the user's home folder. Empty when none of them
// gives a folder, so that no data folder is ever built from an empty base.
QString AppDataFolder();
