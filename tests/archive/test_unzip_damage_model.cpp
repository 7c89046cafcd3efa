// A seeded random model of damaged archives. One folder (a.txt, an older archive of a.txt and
// notes.txt stored as old.zip, notes.txt, a name beyond ASCII, a file that does not compress, an
// empty one) archived by every tool the engine is tested against: zip to a file (ZIP64 end records,
// a comment) and to a pipe, 7z, bsdtar stored and deflated, Python's zipfile to a file (ZIP64) and
// to a stream, and Quorvel's own writer (tests/data/damage, made by make-corpus.sh there). Each seed
// damages one of them: cut somewhere (also in the first bytes of a record), bytes changed, a range
// zeroed, data put in front (a stub, which may hold a stray local header signature), once or
// twice; then restores it in place over the user's files, on one thread and on the default ones.
// Whatever the damage:
//   - a file in place is the user's, unchanged, or what the undamaged archive stores under its name
//     (none of the user's files is gone);
//   - a run that reports nothing (a restore the application calls "Completed") restored every
//     entry of the archive whole (an entry whose name is beyond ASCII may come back under another
//     decoding of its name: which one rests on fields no check covers);
//   - the default threads restore and report what one thread does.
//
// make test runs the seeds 1 to kSeedsInMakeTest. By hand: QUORVEL_DAMAGE_SEEDS=<n> runs n seeds
// from QUORVEL_DAMAGE_FIRST_SEED (default 1); QUORVEL_DAMAGE_SEED=<s> replays seed s alone, with
// what it did printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "unzipTestUtil.h"
#include "writer/plmZip.h"
#include "zipBuilder.h"

namespace fs = std::filesystem;
using namespace plm;
using namespace plm::test;

namespace {

constexpr uint64_t kSeedsInMakeTest = 600;

fs::path CorpusFolder() {
  return fs::path(QUORVEL_TEST_DATA) / "damage";
}

struct CorpusArchive {
  std::string name;
  Bytes bytes;
  std::map<std::string, Bytes> files;  // what the undamaged archive stores under each name
};

Bytes UserCopy(const std::string& name) {
  return Text("the user's own copy of " + name + "\n");
}

// The files below root with their bytes, folders and files made readable first (a damaged entry
// may have given them any mode).
std::map<std::string, Bytes> ReadBack(const fs::path& root) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(root)) return files;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    ::chmod(folder.c_str(), 0700);
    for (const auto& e : fs::directory_iterator(folder)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(e.path());
      } else {
        ::chmod(e.path().c_str(), 0600);
        files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path());
      }
    }
  }
  return files;
}

// The corpus, each archive read once undamaged: what it stores must be what Python's zipfile read
// from it when the corpus was made (manifest.txt: name, size, CRC-32).
const std::vector<CorpusArchive>& Corpus() {
  static const std::vector<CorpusArchive> corpus = [] {
    std::vector<CorpusArchive> archives;
    std::map<std::string, std::map<std::string, std::pair<uint64_t, uint32_t>>> manifest;
    std::ifstream list(CorpusFolder() / "manifest.txt");
    for (std::string line; std::getline(list, line);) {
      std::istringstream fields(line);
      std::string archive, name, size, crc;
      std::getline(fields, archive, '\t');
      std::getline(fields, name, '\t');
      std::getline(fields, size, '\t');
      std::getline(fields, crc, '\t');
      manifest[archive][name] = {std::stoull(size), static_cast<uint32_t>(std::stoul(crc, nullptr, 16))};
    }
    for (const auto& [archive, entries] : manifest) {
      CorpusArchive a;
      a.name = archive;
      a.bytes = ReadFileBytes(CorpusFolder() / archive);
      TempDir dir;
      UnzipRun run;
      run.Extract(CorpusFolder() / archive, dir.path());
      EXPECT_TRUE(run.errors.empty()) << archive;
      a.files = ReadBack(dir.path());
      std::map<std::string, std::pair<uint64_t, uint32_t>> read;
      for (const auto& [name, data] : a.files) read[name] = {data.size(), CrcOf(data)};
      EXPECT_EQ(read, entries) << archive;
      archives.push_back(std::move(a));
    }
    return archives;
  }();
  return corpus;
}

// Where the records of a ZIP file start (local and central headers, descriptors, end records), or
// where its 22-byte end records (of the file or of an archive stored in it) start.
std::vector<size_t> RecordStarts(const Bytes& z, bool endRecords) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= z.size(); ++i) {
    if (z[i] != 'P' || z[i + 1] != 'K' || z[i + 2] < 1 || z[i + 2] > 7 || z[i + 3] != z[i + 2] + 1) continue;
    if (!endRecords || z[i + 2] == 5) starts.push_back(i);
  }
  return starts;
}

// One seed's damage of one archive of the corpus.
struct Damaged {
  const CorpusArchive* archive = nullptr;
  Bytes zip;
  std::string what;
};

Damaged Damage(uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto& corpus = Corpus();
  Damaged d;
  d.archive = &corpus[rng() % corpus.size()];
  d.zip = d.archive->bytes;
  const int count = rng() % 3 == 0 ? 2 : 1;
  for (int k = 0; k < count; ++k) {
    Bytes& z = d.zip;
    const size_t size = z.size();
    std::ostringstream what;
    switch (rng() % 4) {
      case 0: {
        // Anywhere; in the last quarter, where the directory and the end records lie; in the first
        // bytes of a record (where a copy that stopped between two records left a few); or right
        // after an end record, that of the archive or of one stored in it.
        size_t at = 0;
        const std::vector<size_t> records = RecordStarts(z, false);
        const std::vector<size_t> ends = RecordStarts(z, true);
        const unsigned how = rng() % 4;
        if (how == 2 && !records.empty()) {
          at = std::min(size, records[rng() % records.size()] + static_cast<size_t>(rng() % 4));
        } else if (how == 3 && !ends.empty()) {
          at = std::min(size, ends[rng() % ends.size()] + 22 + static_cast<size_t>(rng() % 4));
        } else {
          const size_t from = how == 0 ? 0 : size - size / 4;
          at = from + rng() % (size - from + 1);
        }
        z.resize(at);
        what << "cut at " << at;
        break;
      }
      case 1: {
        if (size == 0) break;
        const size_t at = rng() % size;
        z[at] ^= static_cast<uint8_t>(1 + rng() % 255);
        what << "byte " << at << " changed";
        break;
      }
      case 2: {
        if (size == 0) break;
        const size_t at = rng() % size;
        const size_t length =
            std::min(size - at, 1 + static_cast<size_t>(rng() % (rng() % 4 == 0 ? 512 : 32)));
        std::fill(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(at + length), 0);
        what << length << " bytes zeroed at " << at;
        break;
      }
      default: {
        const size_t length = 1 + rng() % 2048;
        Bytes front(length);
        const bool text = rng() % 2 == 0;
        for (size_t i = 0; i < length; ++i)
          front[i] = text ? static_cast<uint8_t>(i % 61 == 60 ? '\n' : 'a' + rng() % 26)
                          : static_cast<uint8_t>(rng());
        // A stub may hold a local header's signature that starts no entry.
        const bool stray = length >= 34 && rng() % 2 == 0;
        if (stray) {
          const size_t at = rng() % (length - 33);
          const uint8_t signature[] = {'P', 'K', 3, 4};
          std::copy(std::begin(signature), std::end(signature), front.begin() + static_cast<long>(at));
          if (rng() % 2 == 0) std::fill_n(front.begin() + static_cast<long>(at + 4), 26, 0);
        }
        z.insert(z.begin(), front.begin(), front.end());
        what << length << (text ? " bytes of text" : " random bytes")
             << (stray ? " holding a stray signature" : "") << " put in front";
        break;
      }
    }
    d.what += (d.what.empty() ? "" : ", ") + what.str();
  }
  return d;
}

struct Outcome {
  int count = 0;
  std::vector<int> codes;
  std::string reports;
  std::map<std::string, Bytes> files;
};

// Restores zip over the user's copy of every file the archive stores.
Outcome RestoreInPlace(const fs::path& dir, const Damaged& d, unsigned threads) {
  const fs::path out = dir / "out";
  fs::remove_all(out);
  for (const auto& [name, data] : d.archive->files) WriteFileBytes(out / name, UserCopy(name));
  UnzipRun run;
  run.u.DecodeThreads = threads;
  Outcome o;
  o.count = run.Extract(dir / "a.zip", out);
  o.codes = run.Codes();
  for (const Reported& r : run.errors)
    o.reports += "  " + std::to_string(r.code) + " " + r.file +
                 (r.extended.empty() ? "" : " (" + r.extended + ")") + "\n";
  o.files = ReadBack(out);
  return o;
}

// What broke the invariant in a restore's outcome; empty when it held.
std::string Broken(const Damaged& d, const Outcome& o) {
  std::string broken;
  for (const auto& [name, data] : d.archive->files) {
    const auto found = o.files.find(name);
    if (found == o.files.end()) {
      broken += "the user's " + name + " is gone\n";
    } else if (found->second != UserCopy(name) && found->second != data) {
      broken += name + " holds neither the user's copy nor what the archive stores under its name\n";
    }
  }
  if (o.codes.empty()) {
    for (const auto& [name, data] : d.archive->files) {
      const auto found = o.files.find(name);
      if (found != o.files.end() && found->second == data) continue;
      // How a name beyond ASCII is decoded rests on fields no check covers (the host that made the
      // entry, the UTF-8 flag): such an entry may come back whole under another name.
      const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
      const bool elsewhere = std::any_of(o.files.begin(), o.files.end(), [&](const auto& file) {
        return d.archive->files.count(file.first) == 0 && file.second == data;
      });
      if (ascii || !elsewhere) broken += "nothing was reported, yet " + name + " was not restored\n";
    }
  }
  return broken;
}

// Runs one seed; false (reported with how to replay it) when the invariant broke.
bool RunSeed(const fs::path& dir, uint64_t seed, bool tell) {
  const Damaged d = Damage(seed);
  WriteFileBytes(dir / "a.zip", d.zip);
  const Outcome one = RestoreInPlace(dir, d, 1);
  const Outcome many = RestoreInPlace(dir, d, 0);
  std::string broken = Broken(d, one) + Broken(d, many);
  if (one.files != many.files || one.codes != many.codes || one.count != many.count)
    broken += "the default threads restored or reported otherwise than one thread\n";
  if (tell || !broken.empty()) {
    std::ostringstream s;
    s << "seed " << seed << ": " << d.archive->name << ", " << d.what << "\n"
      << "one thread: " << one.count << " restored\n"
      << one.reports << "default threads: " << many.count << " restored\n"
      << many.reports << broken;
    if (!broken.empty())
      s << "replay: QUORVEL_DAMAGE_SEED=" << seed << " archive_tests --gtest_filter=UnZipDamageModel.*\n";
    if (broken.empty()) {
      std::printf("%s", s.str().c_str());
    } else {
      ADD_FAILURE() << s.str();
    }
  }
  return broken.empty();
}

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : otherwise;
}

// Writes the corpus's quorvel.zip into the folder to (see make-corpus.sh): the folder as Python's
// archive of it holds, backed up by the engine's writer.
void WriteOwnArchive(const fs::path& to) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  UnzipRun read;
  read.Extract(CorpusFolder() / "python-file.zip", src);
  ASSERT_TRUE(read.errors.empty());
  const auto stamp = fs::last_write_time(src / "a.txt");
  for (const auto& e : fs::recursive_directory_iterator(src)) fs::last_write_time(e.path(), stamp);
  WriterRun<TZip> w;
  fs::rename(src, w.src);
  w.PrepareWriter("quorvel.zip");
  ASSERT_GT(w.z.Compress(), 0);
  ASSERT_TRUE(w.errors.empty());
  fs::copy_file(w.zip, to / "quorvel.zip", fs::copy_options::overwrite_existing);
}

TEST(UnZipDamageModel, EveryDamageKeepsTheUsersFilesOrRestoresTheArchives) {
  // make-corpus.sh: the engine's own archive of the corpus, instead of the seeds.
  if (const char* corpus = std::getenv("QUORVEL_DAMAGE_CORPUS")) {
    WriteOwnArchive(corpus);
    return;
  }
  ASSERT_EQ(Corpus().size(), 8u);
  TempDir dir;
  if (std::getenv("QUORVEL_DAMAGE_SEED") != nullptr) {
    RunSeed(dir.path(), EnvNumber("QUORVEL_DAMAGE_SEED", 0), true);
    return;
  }
  const uint64_t first = EnvNumber("QUORVEL_DAMAGE_FIRST_SEED", 1);
  const uint64_t seeds = EnvNumber("QUORVEL_DAMAGE_SEEDS", kSeedsInMakeTest);
  int failed = 0;
  for (uint64_t seed = first; seed < first + seeds && failed < 10; ++seed)
    failed += RunSeed(dir.path(), seed, false) ? 0 : 1;
}

}  // namespace
