// Restores over the user's own copies: a file the restore has to leave alone keeps kUserCopy.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "unzipTestUtil.h"
#include "zipBuilder.h"

namespace plm::test {

inline const Bytes kUserCopy = Text("the user's own copy\n");

struct Restored {
  int count = 0;
  std::vector<Reported> errors;
  std::map<std::string, Bytes> files;  // what the target holds afterwards

  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const auto& e : errors) c.push_back(e.code);
    return c;
  }
};

// Restores zip on the given threads into a target that holds the user's copy of each of names.
inline Restored RestoreOver(const Bytes& zip, const std::vector<std::string>& names, unsigned threads) {
  TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  for (const std::string& name : names) WriteFileBytes(out / name, kUserCopy);
  WriteFileBytes(dir.path() / "a.zip", zip);
  UnzipRun run;
  run.u.DecodeThreads = threads;
  Restored r;
  r.count = run.Extract(dir.path() / "a.zip", out);
  r.errors = run.errors;
  r.files = ReadFiles(out);
  return r;
}

}  // namespace plm::test
