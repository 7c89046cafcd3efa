// Small helpers for the writer's tests: byte files and self-removing folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace plm::test {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::filesystem::path& p, const Bytes& d) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

inline void WriteFileText(const std::filesystem::path& p, const std::string& s) {
  WriteFileBytes(p, Bytes(s.begin(), s.end()));
}

// The engine tests' name for a fresh temporary folder, removed with everything in it.
class TempDir : public ScopedTempFolder {
 public:
  const std::filesystem::path& path() const { return Path(); }
};

// Points a writer at a source tree and archive, records its error codes and
// answers every OnReplaceFile with True (as the backup run does).
template <typename Zip>
void SetUpWriter(Zip& z, const std::filesystem::path& source, const std::filesystem::path& archive,
                 std::vector<int>& errors) {
  z.SetArchiveFile(archive.string());
  z.SetFileSpec({(source / "*.*").string()});
  z.OnError = [&errors](auto*, const std::string&, const std::string&, const std::string&, int code) {
    errors.push_back(code);
  };
  z.OnReplaceFile = [](auto*, const std::string&, const std::string&, auto, auto, int64_t, int64_t, int, int,
                       bool& replace) { replace = true; };
}

// What a writer test works on: a temporary folder holding the source tree ("src") and the writer's
// temporary folder ("tmp"), the archive's path and the error codes the run reported.
template <typename Zip>
struct WriterRun {
  TempDir dir;
  std::filesystem::path src = dir.path() / "src";
  std::filesystem::path tmp = dir.path() / "tmp";
  std::filesystem::path zip;
  std::vector<int> errors;
  Zip z;

  // Points the writer at src and the archive `archiveName` inside the temporary folder.
  void PrepareWriter(const std::filesystem::path& archiveName) {
    zip = dir.path() / archiveName;
    std::filesystem::create_directories(tmp);
    z.SetTempDir(tmp.string());
    SetUpWriter(z, src, zip, errors);
    // QUORVEL_WRITER_THREADS runs the writer's tests on that many threads (default: the machine's cores).
    if constexpr (requires { z.Threads; }) {
      if (const char* threads = std::getenv("QUORVEL_WRITER_THREADS")) z.Threads = std::atoi(threads);
    }
  }
};

}  // namespace plm::test
