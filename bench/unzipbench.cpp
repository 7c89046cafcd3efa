// Extracts every entry of ARCHIVE into FOLDER with TUnZip, as a restore run does.
//
// usage: quorvel_unzipbench ARCHIVE FOLDER [THREADS] [PASSWORD]    (decoding threads; default and 0:
// the reader's default)
#include <cstdio>
#include <filesystem>
#include <string>

#include "reader/plmUnZip.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE FOLDER [THREADS] [PASSWORD]\n", argv[0]);
    return 2;
  }
  plm::TUnZip u;
  u.SetArchiveFile(std::filesystem::absolute(argv[1]).string());
  u.SetExtractDir(std::filesystem::absolute(argv[2]).string());
  u.SetFileSpec({"*.*"});
  if (argc > 3) u.DecodeThreads = static_cast<unsigned>(std::stoul(argv[3]));
  if (argc > 4) u.SetPassword(argv[4]);
  int failures = 0;
  u.OnError = [&](plm::TObject*, const std::string& file, const std::string&, const std::string&, int code) {
    std::fprintf(stderr, "error %d: %s\n", code, file.c_str());
    ++failures;
  };
  u.OnEnd = [&](plm::TObject*, const std::string& file, bool pass) {
    if (!pass) {
      std::fprintf(stderr, "failed check: %s\n", file.c_str());
      ++failures;
    }
  };
  const int n = u.Extract();
  std::printf("%d entries extracted\n", n);
  return failures == 0 ? 0 : 1;
}
