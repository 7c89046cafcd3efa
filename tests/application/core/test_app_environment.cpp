// Where the program looks for its temporary and data folders.
#include <gtest/gtest.h>

#include "EnvGuard.h"
#include "UEnvironment.h"

namespace {

// One case holds two variables tried in order, an optional HOME and the folder expected back; a
// null pointer stands for an unset variable.
struct Vars {
  const char* first;
  const char* second;
  const char* home;
  const char* expected;
};

// A null value unsets the variable instead of setting it, so cases can tell unset apart from set
// to an empty string.
void Apply(EnvGuard& env, const char* name, const char* value) {
  if (value)
    env.Set(name, value);
  else
    env.Unset(name);
}

}  // namespace

TEST(AppEnvironment, TempFolderFallsBackFromTempToTmpdirToTmp) {
  // The second row shows that an empty Temp counts as absent and falls through to TMPDIR.
  const Vars cases[] = {
      {"/t/Temp", "/t/tmpdir", nullptr, "/t/Temp"},
      {"", "/t/tmpdir", nullptr, "/t/tmpdir"},
      {nullptr, "/t/tmpdir", nullptr, "/t/tmpdir"},
      {nullptr, nullptr, nullptr, "/tmp"},
      {"/a folder with blanks/", nullptr, nullptr, "/a folder with blanks/"},
  };
  for (const Vars& c : cases) {
    EnvGuard env;
    Apply(env, "Temp", c.first);
    Apply(env, "TMPDIR", c.second);
    EXPECT_EQ(TempFolder().toStdString(), c.expected);
  }
}

TEST(AppEnvironment, AppDataFolderFallsBackAndIsNeverEmptyBased) {
  // Empty and relative values are skipped, so HOME /home/u gives /home/u/.local/share.
  const Vars cases[] = {
      {"/x/appdata", "/x/xdg", "/home/u", "/x/appdata"},
      {nullptr, "/x/xdg", "/home/u", "/x/xdg"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share"},  // a relative XDG value is ignored
      {nullptr, nullptr, "/home/u", "/home/u/.local/share"},
      {"", "", "/home/u", "/home/u/.local/share"},
  };
  for (const Vars& c : cases) {
    EnvGuard env;
    Apply(env, "APPDATA", c.first);
    Apply(env, "XDG_DATA_HOME", c.second);
    Apply(env, "HOME", c.home);
    EXPECT_EQ(AppDataFolder().toStdString(), c.expected);
  }
}
