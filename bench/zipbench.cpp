// Writes or updates ARCHIVE from every file below SOURCE with TZip, as a
// backup run does (swAdd, changed files replace their entries).
//
// usage: quorvel_zipbench ARCHIVE SOURCE [store|fast|normal|max|bzip2] [THREADS] [PASSWORD]
// (THREADS: the writer's threads; default and 0 the machine's cores; PASSWORD: every entry
// enciphered with AES-256 under it)
// It also prints the longest time the writer went without giving the window a turn.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/plmPaths.h"
#include "writer/plmZip.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE SOURCE [store|fast|normal|max|bzip2] [THREADS] [PASSWORD]\n",
                 argv[0]);
    return 2;
  }
  // Absolute paths: the temporary output goes beside the archive.
  const std::string archive = std::filesystem::absolute(argv[1]).string();
  const std::string source = std::filesystem::absolute(argv[2]).string();
  const std::string level = argc > 3 ? argv[3] : "normal";
  plm::TZip z;
  z.SetArchiveFile(archive);
  z.SetTempDir(plm::ExtractFilePath(archive));
  z.SetFileSpec({plm::AppendSlash(source) + "*.*"});
  if (level == "store") z.SetCompressMethod(plm::cmStore);
  if (level == "bzip2") z.SetCompressMethod(plm::cmBz2);
  if (level == "fast") z.DeflateType = plm::dtDeflateF;
  if (level == "max") z.DeflateType = plm::dtDeflateX;
  const unsigned threads = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 0;
  if (threads != 0) z.Threads = threads;
  if (argc > 5) {
    z.SetPassword(argv[5]);
    z.SetEncryptionMethod(plm::emAes1_256);
  }
  // The longest stretch without a turn for the window: how long a window would hang.
  using TClock = std::chrono::steady_clock;
  const TClock::time_point start = TClock::now();
  TClock::time_point lastTurn = start;
  TClock::duration longestWait{};
  TClock::duration longestWaitEnd{};
  // As in a backup run, whose progress bars follow every block.
  z.OnProgress = [](plm::TObject*, uint8_t, uint8_t) {};
  z.OnTmpFileProgress = [](plm::TObject*, uint8_t, uint8_t) {};
  z.UiTurn = [&] {
    const TClock::time_point now = TClock::now();
    if (now - lastTurn > longestWait) {
      longestWait = now - lastTurn;
      longestWaitEnd = now - start;
    }
    lastTurn = now;
  };
  int failures = 0;
  z.OnError = [&](plm::TObject*, const std::string& file, const std::string&, const std::string&, int code) {
    if (code == plm::E_NOTHINGTODO) return;
    std::fprintf(stderr, "error %d: %s\n", code, file.c_str());
    ++failures;
  };
  z.OnReplaceFile = [](plm::TObject*, const std::string&, const std::string&, plm::TDateTime, plm::TDateTime,
                       int64_t, int64_t, int, int, bool& replace) { replace = true; };
  const int n = z.Compress();
  std::printf("%d entries compressed\n", n);
  const auto ms = [](TClock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("longest wait for the window's turn: %lld ms, ending %lld ms into the run of %lld ms\n",
              ms(longestWait), ms(longestWaitEnd), ms(TClock::now() - start));
  return failures == 0 ? 0 : 1;
}
