// Helpers for the reader's tests: a TUnZip run that records what it reported, and a folder tree
// read back for comparison.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reader/plmUnZip.h"
#include "writerTestUtil.h"

namespace plm::test {

struct Reported {
  int code;
  std::string file;
  std::string extended;
};

// One extraction with every report recorded.
struct UnzipRun {
  TUnZip u;
  std::vector<Reported> errors;
  std::vector<std::pair<std::string, bool>> ends;  // OnEnd: output path, CRC_PASS

  UnzipRun() {
    u.OnError = [this](TObject*, const std::string& file, const std::string& ext, const std::string&,
                       int code) {
      errors.push_back({code, file, ext});
    };
    u.OnEnd = [this](TObject*, const std::string& file, bool pass) { ends.emplace_back(file, pass); };
  }
  int Extract(const std::filesystem::path& zip, const std::filesystem::path& dir,
              std::vector<std::string> spec = {"*.*"}) {
    u.SetArchiveFile(zip.string());
    u.SetExtractDir(dir.string());
    u.SetFileSpec(spec);
    return u.Extract();
  }
  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const auto& e : errors) c.push_back(e.code);
    return c;
  }
  int Failed() const {
    int n = 0;
    for (const auto& e : ends) n += e.second ? 0 : 1;
    return n;
  }
};

struct TreeFile {
  Bytes data;
  mode_t mode = 0;
  bool operator==(const TreeFile&) const = default;
};

// Every file below root (relative path -> bytes and permission bits); folders as "path/".
inline std::map<std::string, TreeFile> ReadTree(const std::filesystem::path& root) {
  std::map<std::string, TreeFile> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    struct stat st {};
    lstat(it->path().c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      tree[rel + "/"] = TreeFile{{}, 0};
    } else {
      tree[rel] = TreeFile{ReadFileBytes(it->path()), st.st_mode & 07777};
    }
  }
  return tree;
}

// The files below root (no folders) with their bytes; none when root does not exist.
inline std::map<std::string, Bytes> ReadFiles(const std::filesystem::path& root) {
  std::map<std::string, Bytes> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& [name, file] : ReadTree(root)) {
    if (name.back() != '/') files[name] = file.data;
  }
  return files;
}

// Modification time in seconds.
inline time_t MTime(const std::filesystem::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mtime;
}

// 2021-06-15 12:34:56 local time: an even second, as DOS dates keep it.
inline time_t FixedTime() {
  struct tm t {};
  t.tm_year = 121;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace plm::test
