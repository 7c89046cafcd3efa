// The lock on the data folder itself that keeps a second copy of the program away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"
#include "osFolderLock.h"

using quorvel::os::TFolderLock;
using TResult = TFolderLock::TResult;

TEST(OsFolderLock, OneHolderPerFolderByWhateverNameAndWhateverHappensToItsFiles) {
  ScopedTempFolder tmp;
  const std::filesystem::path folder = tmp.Path() / "data";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory_symlink(folder, tmp.Path() / "link");
  std::ofstream(folder / "Quorvel.db") << "x";
  std::string error;
  TFolderLock first, second;
  ASSERT_EQ(first.TryLock(folder.string(), error), TResult::Acquired) << error;
  // The files in it moved away and made anew: the lock stays the folder's.
  std::filesystem::rename(folder / "Quorvel.db", tmp.Path() / "moved.db");
  std::ofstream(folder / "Quorvel.db") << "y";
  for (const std::string& name : {folder.string(), (tmp.Path() / "link").string(), tmp.Str() + "//data/."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(second.TryLock(name, error), TResult::Busy);
    EXPECT_FALSE(second.Held());
  }
  first.Release();
  EXPECT_EQ(second.TryLock(folder.string(), error), TResult::Acquired) << error;

  // Only a folder is locked.
  EXPECT_EQ(first.TryLock((folder / "Quorvel.db").string(), error), TResult::Failed);
  EXPECT_NE(error.find("Quorvel.db"), std::string::npos) << error;
}
