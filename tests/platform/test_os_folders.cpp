// Private data folders and files, environment look-ups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "EnvGuard.h"
#include "TempFolder.h"
#include "osEnvironment.h"
#include "osFolders.h"

using namespace quorvel::os;

namespace {

// lstat reports the link itself rather than its target, and the 07777 mask keeps only the
// permission, setuid, setgid and sticky bits; on a failed lstat the test fails and the zeroed mode
// comes back.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat info {};
  EXPECT_EQ(lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

}  // namespace

// Every missing level on the way down must be created 0700, not only the last one.
TEST(OsFolders, CreatesEveryMissingFolderPrivately) {
  ScopedTempFolder tmp;
  const auto leaf = tmp.Path() / "a" / "b" / "Data";
  std::string error;
  ASSERT_TRUE(ForcePrivateFolders(leaf.string(), error)) << error;
  EXPECT_EQ(ModeOf(tmp.Path() / "a"), 0700u);
  EXPECT_EQ(ModeOf(tmp.Path() / "a" / "b"), 0700u);
  EXPECT_EQ(ModeOf(leaf), 0700u);

  // An existing folder is made private again; its contents stay.
  ASSERT_EQ(chmod(leaf.c_str(), 0755), 0);
  std::ofstream(leaf / "keep") << "x";
  ASSERT_TRUE(ForcePrivateFolders(leaf.string(), error)) << error;
  EXPECT_EQ(ModeOf(leaf), 0700u);
  EXPECT_TRUE(std::filesystem::exists(leaf / "keep"));
}

TEST(OsFolders, RefusesEmptyRelativeAndBlockedNames) {
  ScopedTempFolder tmp;
  std::ofstream(tmp.Path() / "file") << "x";
  // The four names: empty, relative, one that passes through a regular file, and a regular file
  // itself; each must fail with a message.
  for (const std::string& bad : {std::string(), std::string("relative/Data"),
                                 (tmp.Path() / "file" / "Data").string(), (tmp.Path() / "file").string()}) {
    std::string error;
    EXPECT_FALSE(ForcePrivateFolders(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(OsFolders, PrivateFileIsCreatedOrTightenedButNeverFollowsALink) {
  ScopedTempFolder tmp;
  const auto file = tmp.Path() / "store.db";
  std::string error;
  ASSERT_TRUE(EnsurePrivateFile(file.string(), error)) << error;
  EXPECT_EQ(ModeOf(file), 0600u);

  // Writing content first lets the size check below show that tightening the mode leaves the seven
  // bytes of "content" in place.
  std::ofstream(file) << "content";
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(EnsurePrivateFile(file.string(), error)) << error;
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(std::filesystem::file_size(file), 7u);  // not truncated

  const auto target = tmp.Path() / "elsewhere";
  std::ofstream(target) << "x";
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  const auto link = tmp.Path() / "link.db";
  std::filesystem::create_symlink(target, link);
  // Through a symlink the call fails, and the target's unchanged 0644 shows no chmod reached it.
  EXPECT_FALSE(EnsurePrivateFile(link.string(), error));
  EXPECT_EQ(ModeOf(target), 0644u);
}

TEST(OsEnvironment, VariablesAndHomeFolder) {
  EnvGuard env;
  // A 5000-character value must come back whole.
  env.Set("QUORVEL_TEST_VALUE", std::string(5000, 'v'));
  env.Unset("QUORVEL_TEST_UNSET");
  EXPECT_EQ(GetEnvironment("QUORVEL_TEST_VALUE").size(), 5000u);
  // An unset variable reads as an empty string.
  EXPECT_EQ(GetEnvironment("QUORVEL_TEST_UNSET"), "");

  env.Set("HOME", "/home/somebody");
  EXPECT_EQ(HomeFolder(), "/home/somebody");
  env.Set("HOME", "relative");  // not a folder name to build on: the password database answers
  // Only the leading slash is checked, since the password database's entry for this user differs
  // between machines.
  EXPECT_EQ(HomeFolder().front(), '/');
}

TEST(OsEnvironment, RuntimeFolderIsPrivate) {
  EnvGuard env;
  env.Set("XDG_RUNTIME_DIR", "/run/user/4242");
  std::string error;
  EXPECT_EQ(UserRuntimeFolder(error), "/run/user/4242");

  // Without it, a folder of this user's own in a shared folder (/tmp), where anyone may have made
  // that name first: taken only while it is a private folder, never through a link.
  ScopedTempFolder shared;
  // The expected name is the shared folder plus "/quorvel-" and the user's numeric id.
  const std::string folder = shared.Str() + "/quorvel-" + std::to_string(getuid());
  ASSERT_EQ(UserPrivateFolder(shared.Str(), error), folder) << error;
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A second call accepts the private folder it made before.
  EXPECT_EQ(UserPrivateFolder(shared.Str(), error), folder);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // Once others may read the folder (0755), it is refused.
  EXPECT_EQ(UserPrivateFolder(shared.Str(), error), "");
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  std::filesystem::rename(folder, shared.Str() + "/elsewhere");
  // A relative link to a real 0700 folder is still refused, because the name itself must be the
  // folder.
  std::filesystem::create_directory_symlink("elsewhere", folder);
  EXPECT_EQ(UserPrivateFolder(shared.Str(), error), "");
  EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
}
