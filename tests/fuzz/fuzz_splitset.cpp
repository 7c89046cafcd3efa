// Fuzz target: the reader over a split set (name.z01 ... name.zip) made of any bytes. The input's
// first byte gives the number of parts (1 to 4), the next three bytes per part but the last the
// length of that part (little-endian); the rest are the parts' bytes, the last part taking what is
// left. Every part is there, so no question stops the run; nothing may be written outside the
// folder and every loop must end.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "reader/plmUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t parts = 1 + data[0] % 4;
  size_t pos = 1;
  size_t lengths[4] = {};
  for (size_t i = 0; i + 1 < parts; ++i) {
    if (pos + 3 > size) return 0;
    lengths[i] = data[pos] | (size_t{data[pos + 1]} << 8) | (size_t{data[pos + 2]} << 16);
    pos += 3;
  }
  std::string root = (std::filesystem::temp_directory_path() / "qvfuzzXXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 0;
  for (size_t i = 0; i < parts; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, i + 1 == parts ? "/set.zip" : "/set.z%02zu", i + 1);
    const size_t n = i + 1 == parts ? size - pos : std::min(lengths[i], size - pos);
    std::ofstream f(root + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + pos), static_cast<std::streamsize>(n));
    pos += n;
  }
  {
    plm::TUnZip u;
    u.OnNextVolume = [](plm::TObject*, std::string&, int, bool, bool&) {};
    u.SetArchiveFile(root + "/set.zip");
    u.SetExtractDir(root + "/out/");
    u.SetFileSpec({"*.*"});
    u.SetCreateStoredDirs(true);
    u.Extract();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
