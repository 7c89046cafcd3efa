// Fuzz target: the whole extract path over any bytes, into a temporary folder. Every entry is
// listed, opened and decoded, with a password at hand for encrypted ones; a recovery walk runs
// when only local headers are left. Nothing may be written outside the folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "reader/plmUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string root = (std::filesystem::temp_directory_path() / "qvfuzzXXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 0;
  const std::string zip = root + "/in.zip";
  const std::string out = root + "/out/";
  {
    std::ofstream f(zip, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    plm::TUnZip u;
    u.SetArchiveFile(zip);
    u.SetExtractDir(out);
    u.SetFileSpec({"*.*"});
    u.SetCreateStoredDirs(true);
    u.SetPasswords({"pw"});
    u.OnGetPassword = [](plm::TObject*, const std::string&, std::string& pw, plm::TSeedKeyRecord&,
                         plm::TSeedKeyRecord&, bool& tryAgain) {
      pw = "pw";
      tryAgain = true;
    };
    u.Extract();
    u.SetFileSpec({"*.*"});
    u.List();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
