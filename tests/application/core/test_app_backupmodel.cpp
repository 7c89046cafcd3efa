// A model test of backup runs: random sequences of what users and the world do between runs of one
// set (files added, changed, deleted, renamed, made unreadable; folders made unlistable, removed,
// renamed; rows added, removed, widened, narrowed, reordered, respelled, their masks changed;
// "store relative" toggled; the password changed; another tool rewriting or deleting entries; a
// damaged archive), each run through the application's own backup run on real files, against a
// small model of the last content each file had stored. After every run, restoring every archive of
// the destination with our reader and with unzip (7z for WinZip AES) must show:
//   - every file a row of the set takes now (or would take, where its folder could not be listed)
//     whose content an earlier run stored has that last content in the destination;
//   - every file the run stored has its current content under its own name in the set's archive
//     (unless that name is another source's of this run, or the last copy of a file the run could
//     not read);
//   - an archive the run set aside is named in its log, no archive holds a name twice, and a run
//     that could not read a file it should have stored does not end "Done".
//
// make test runs the seeds of kSeeds. More by hand: QUORVEL_BACKUP_MODEL_SEEDS="1-500" (or "17",
// or "3,9,12"), and QUORVEL_BACKUP_MODEL_RUNS=<runs per sequence> (8 by default). A failing seed is
// printed with what happened in each step and how to replay it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "RunBench.h"
#include "UnprivilegedRun.h"
#include "toolRun.h"
#include "unzipTestUtil.h"
#include "writer/plmStoredNames.h"

namespace fs = std::filesystem;
using plm::test::RunTool;
using plm::test::ShellQuote;

namespace {

// The seeds make test runs: a few seconds of processor time each in the sanitizer build. 288 and 453
// found an old entry that held its name against a changed file of an update that could not read a
// place; so did 275, in its tenth run (replay: QUORVEL_BACKUP_MODEL_RUNS=16 QUORVEL_BACKUP_MODEL_SEEDS=275).
// 609 backs up a file whose deflated bytes read like another archive type's header.
const std::vector<uint64_t> kSeeds = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11, 12,
                                      13, 14, 15, 16, 17, 18, 19, 20, 288, 453, 609};
constexpr int kDefaultRuns = 8;

enum class TKind { Full, Incremental, Versioned };

const char* KindName(TKind k) {
  return k == TKind::Full ? "full" : k == TKind::Incremental ? "incremental" : "versioned";
}

struct TFile {
  int version = 0;
  bool unreadable = false;
};

// A row: the folder it takes (below the root, as it is on disk), how the user typed it, its mask.
struct TRow {
  std::string folder;
  int spelling = 0;  // 0 plain, 1 a doubled slash, 2 "/./", 3 through a folder and back, 4 through the link
  std::string mask = "*.*";
  bool operator==(const TRow&) const = default;
};

// A file a row takes, and the name the row stores it under.
struct TInstance {
  std::string path;
  std::string name;
};

bool StartsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The version a restored file holds (its content starts "Q<version>|"); -1 for anything else.
int VersionOf(const plm::test::Bytes& bytes) {
  const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 24));
  if (text.size() < 3 || text[0] != 'Q') return -1;
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return -1;
  return std::atoi(text.substr(1, bar - 1).c_str());
}

// What one archive holds, by name; why it could not be read otherwise.
struct TRestored {
  std::string wrong;
  std::map<std::string, int> versions;
};

std::map<std::string, int> Versions(const fs::path& dir) {
  std::map<std::string, int> out;
  for (const auto& [name, bytes] : plm::test::ReadFiles(dir)) out[name] = VersionOf(bytes);
  return out;
}

class TSequence {
 public:
  TSequence(uint64_t seed, int runs) : rng_(seed), seed_(seed), runs_(runs) {}

  // Runs the sequence; what went wrong, empty when nothing.
  std::string Run();

 private:
  // --- Random choices.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <typename T>
  const T& PickOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }

  // --- The world on disk and in the model.
  fs::path Abs(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }
  bool Accessible(const std::string& folder) const;
  bool SubtreeAccessible(const std::string& folder) const;
  void WriteFile(const std::string& path);
  void MakeFolder(const std::string& folder);
  std::vector<std::string> Folders(bool accessibleOnly) const;
  std::vector<std::string> Files(bool accessibleOnly) const;

  // --- What the rows take, and under which names.
  std::string Spelled(const TRow& row) const;
  std::string TypedFolder(const TRow& row) const;  // as the run's names see it, cleaned
  bool MaskTakes(const TRow& row, const std::string& path) const;
  std::vector<TInstance> Taken(std::set<std::string>* readable) const;
  // A row that takes in no file now could have made the name: what it made stays, and holds its name.
  bool UnmatchedRowMakes(const std::string& name) const;

  // --- Steps.
  void Act();
  bool FileAction();
  bool FolderAction();
  bool RowAction();
  bool SetAction();
  bool ToolAction();
  void WriteRows();
  void Note(const std::string& what) { trace_ << "  " << what << "\n"; }

  // --- The run and its checks.
  std::string RunOnce(int run);
  std::string Restore(const fs::path& zip, TRestored& out);
  std::string Check(const std::vector<TInstance>& taken, const std::set<std::string>& read,
                    const std::map<std::string, TRestored>& archives, const std::string& setArchive);
  void ForgetLostCopies();
  std::map<std::string, TRestored> ReadDestination(std::string& wrong);

  std::mt19937_64 rng_;
  uint64_t seed_;
  int runs_;
  std::ostringstream trace_;

  std::unique_ptr<RunBench> bench_;
  fs::path root_;
  int setId_ = 0;
  TKind kind_ = TKind::Full;
  bool relative_ = false;
  int encryption_ = 0;
  std::string password_;
  std::vector<std::string> passwords_{""};  // every password the set had
  std::vector<TRow> rows_;

  std::set<std::string> folders_;                 // below the root
  std::set<std::string> unlistable_;              // folders of mode 000
  std::map<std::string, TFile> files_;            // path below the root -> what it holds
  std::map<std::string, int> stored_;             // path -> the version an earlier run stored last
  std::map<std::string, std::set<int>> damaged_;  // content of a damaged archive -> what it held
  std::map<std::string, TRestored> cache_;        // content of an archive -> what it restores to
  // A file's name and the numbered form of it the file was stored under (a numbered name never moves).
  std::map<std::pair<std::string, std::string>, std::string> numbered_;
  int nextVersion_ = 1;
  time_t clock_ = 1262304000;  // 2010-01-01: the times the files are written at
};

const std::vector<std::string> kFolderPool = {"u",      "u/docs", "u/docs/sub", "u/pics",     "v",
                                              "v/docs", "w",      "u/papers",   "v/docs/deep"};
const std::vector<std::string> kNamePool = {"a.txt", "b.txt", "c.dat", "x.txt", "x (2).txt"};

bool TSequence::Accessible(const std::string& folder) const {
  for (std::string f = folder; !f.empty(); f = Parent(f))
    if (unlistable_.count(f) != 0) return false;
  return true;
}

bool TSequence::SubtreeAccessible(const std::string& folder) const {
  if (!Accessible(folder)) return false;
  for (const std::string& u : unlistable_)
    if (StartsWith(u, folder + "/")) return false;
  return true;
}

void TSequence::WriteFile(const std::string& path) {
  const int version = nextVersion_++;
  std::string text = "Q" + std::to_string(version) + "|" + path + "|";
  const int pad = Chance(20) ? 3000 + Pick(3000) : Pick(400);
  for (int i = 0; i < pad; ++i) text += static_cast<char>('a' + Pick(26));
  const fs::path p = Abs(path);
  if (fs::exists(p)) ::chmod(p.c_str(), 0644);
  plm::test::WriteFileText(p, text);
  clock_ += 4;
  const struct timeval times[2] = {{clock_, 0}, {clock_, 0}};
  ::utimes(p.c_str(), times);
  files_[path] = TFile{version, false};
}

void TSequence::MakeFolder(const std::string& folder) {
  fs::create_directories(Abs(folder));
  for (std::string f = folder; !f.empty(); f = Parent(f)) folders_.insert(f);
}

std::vector<std::string> TSequence::Folders(bool accessibleOnly) const {
  std::vector<std::string> out;
  for (const std::string& f : folders_)
    if (!accessibleOnly || Accessible(f)) out.push_back(f);
  return out;
}

std::vector<std::string> TSequence::Files(bool accessibleOnly) const {
  std::vector<std::string> out;
  for (const auto& [path, file] : files_)
    if (!accessibleOnly || Accessible(Parent(path))) out.push_back(path);
  return out;
}

std::string TSequence::Spelled(const TRow& row) const {
  const std::string r = root_.string() + "/";
  std::string folder;
  switch (row.spelling) {
    case 1: {
      const size_t slash = row.folder.find('/');
      folder = slash == std::string::npos ? "/" + row.folder
                                          : row.folder.substr(0, slash) + "/" + row.folder.substr(slash);
      folder = r + folder + "/";
      break;
    }
    case 2:
      folder = r + row.folder + "/./";
      break;
    case 3:
      folder = r + row.folder + "/zz/../";
      break;
    case 4:
      if (row.folder == "u/docs" || StartsWith(row.folder, "u/docs/")) {
        folder = r + "lnk" + row.folder.substr(6) + "/";
        break;
      }
      [[fallthrough]];
    default:
      folder = r + row.folder + "/";
  }
  return folder + row.mask;
}

std::string TSequence::TypedFolder(const TRow& row) const {
  if (row.spelling == 4 && (row.folder == "u/docs" || StartsWith(row.folder, "u/docs/")))
    return "lnk" + row.folder.substr(6);
  return row.folder;
}

bool TSequence::MaskTakes(const TRow& row, const std::string& path) const {
  return row.mask == "*.*" || (row.mask == "*.txt" && path.size() > 4 && path.ends_with(".txt"));
}

// The files each row takes (where its folder is gone: the files of it an earlier run stored), with
// the names the row stores them under; readable: the files the run can read.
std::vector<TInstance> TSequence::Taken(std::set<std::string>* readable) const {
  std::vector<TInstance> out;
  for (const TRow& row : rows_) {
    const std::string folder = row.folder + "/";
    const bool there = folders_.count(row.folder) != 0;
    const std::string typed = TypedFolder(row);
    const auto name = [&](const std::string& path) {
      const std::string below = path.substr(folder.size());
      return relative_ ? below : Leaf(typed) + "/" + below;
    };
    if (there) {
      for (const auto& [path, file] : files_) {
        if (!StartsWith(path, folder) || !MaskTakes(row, path)) continue;
        out.push_back({path, name(path)});
        if (readable && !file.unreadable && Accessible(Parent(path))) readable->insert(path);
      }
    } else {
      for (const auto& [path, version] : stored_)
        if (StartsWith(path, folder) && MaskTakes(row, path)) out.push_back({path, name(path)});
    }
  }
  return out;
}

bool TSequence::UnmatchedRowMakes(const std::string& name) const {
  for (const TRow& row : rows_) {
    if (folders_.count(row.folder) == 0 || !Accessible(row.folder)) continue;
    bool matched = false;
    for (const auto& [path, file] : files_)
      matched = matched || (StartsWith(path, row.folder + "/") && MaskTakes(row, path));
    for (const std::string& u : unlistable_) matched = matched || StartsWith(u, row.folder + "/");
    if (matched) continue;
    const std::string prefix = relative_ ? std::string() : Leaf(TypedFolder(row)) + "/";
    if (StartsWith(name, prefix) && name.size() > prefix.size() && MaskTakes(row, name)) return true;
  }
  return false;
}

// --- Steps -----------------------------------------------------------------------------------------

bool TSequence::FileAction() {
  const std::vector<std::string> files = Files(true);
  const int what = files.empty() ? 0 : Pick(5);
  if (what == 0) {
    const std::vector<std::string> folders = Folders(true);
    if (folders.empty()) return false;
    const std::string path = PickOf(folders) + "/" + PickOf(kNamePool);
    if (folders_.count(path) != 0) return false;
    Note((files_.count(path) ? "change " : "add ") + path);
    WriteFile(path);
    return true;
  }
  const std::string path = PickOf(files);
  if (what == 1) {
    Note("change " + path);
    WriteFile(path);
  } else if (what == 2) {
    Note("delete " + path);
    fs::remove(Abs(path));
    files_.erase(path);
  } else if (what == 3) {
    const std::vector<std::string> folders = Folders(true);
    const std::string to = PickOf(folders) + "/" + PickOf(kNamePool);
    if (to == path || files_.count(to) || folders_.count(to)) return false;
    Note("rename " + path + " to " + to);
    fs::rename(Abs(path), Abs(to));
    files_[to] = files_[path];
    files_.erase(path);
  } else {
    TFile& f = files_[path];
    f.unreadable = !f.unreadable;
    Note(std::string(f.unreadable ? "lock " : "unlock ") + path);
    ::chmod(Abs(path).c_str(), f.unreadable ? 0 : 0644);
  }
  return true;
}

bool TSequence::FolderAction() {
  const int what = Pick(4);
  if (what == 0) {  // unlistable, or listable again
    const std::vector<std::string> folders = Folders(false);
    if (folders.empty()) return false;
    const std::string f = PickOf(folders);
    const bool lock = unlistable_.count(f) == 0;
    if (lock && !Accessible(f)) return false;
    if (!lock && !Accessible(Parent(f))) return false;
    Note(std::string(lock ? "lock folder " : "unlock folder ") + f);
    if (lock) {
      unlistable_.insert(f);
      ::chmod(Abs(f).c_str(), 0);
    } else {
      unlistable_.erase(f);
      ::chmod(Abs(f).c_str(), 0755);
    }
    return true;
  }
  if (what == 1) {  // a new folder
    const std::string f = PickOf(kFolderPool);
    if (folders_.count(f) || files_.count(f) || !Accessible(Parent(f))) return false;
    Note("make folder " + f);
    MakeFolder(f);
    return true;
  }
  const std::vector<std::string> folders = Folders(true);
  if (folders.empty()) return false;
  const std::string f = PickOf(folders);
  if (!SubtreeAccessible(f)) return false;
  if (what == 2) {
    Note("remove folder " + f);
    fs::remove_all(Abs(f));
    for (auto it = folders_.begin(); it != folders_.end();)
      it = *it == f || StartsWith(*it, f + "/") ? folders_.erase(it) : std::next(it);
    for (auto it = files_.begin(); it != files_.end();)
      it = StartsWith(it->first, f + "/") ? files_.erase(it) : std::next(it);
    return true;
  }
  // Renamed, and the rows that name it edited to match, or not.
  const std::string to = PickOf(kFolderPool);
  if (to == f || StartsWith(to, f + "/") || folders_.count(to) || files_.count(to) ||
      !Accessible(Parent(to)) || folders_.count(Parent(to)) == 0)
    return false;
  const bool follow = Chance(60);
  Note("rename folder " + f + " to " + to + (follow ? ", rows follow" : ""));
  fs::rename(Abs(f), Abs(to));
  const auto moved = [&](const std::string& p) { return to + p.substr(f.size()); };
  std::set<std::string> movedFolders;
  for (const std::string& g : folders_) movedFolders.insert(g == f || StartsWith(g, f + "/") ? moved(g) : g);
  folders_ = movedFolders;
  std::map<std::string, TFile> files;
  for (const auto& [p, file] : files_) files[StartsWith(p, f + "/") ? moved(p) : p] = file;
  files_ = files;
  if (follow) {
    for (TRow& row : rows_)
      if (row.folder == f || StartsWith(row.folder, f + "/")) row.folder = moved(row.folder);
    WriteRows();
  }
  return true;
}

bool TSequence::RowAction() {
  const int what = Pick(7);
  TRow* row = &rows_[static_cast<size_t>(Pick(static_cast<int>(rows_.size())))];
  std::ostringstream what_;
  switch (what) {
    case 0: {  // a new row
      TRow r;
      r.folder = PickOf(kFolderPool);
      r.mask = Chance(20) ? "*.txt" : "*.*";
      r.spelling = Chance(30) ? Pick(5) : 0;
      rows_.insert(rows_.begin() + Pick(static_cast<int>(rows_.size()) + 1), r);
      Note("add row " + Spelled(r));
      break;
    }
    case 1:  // a row removed
      if (rows_.size() < 2) return false;
      Note("remove row " + Spelled(*row));
      rows_.erase(rows_.begin() + (row - rows_.data()));
      break;
    case 2:  // widened to its parent
      if (Parent(row->folder).empty()) return false;
      row->folder = Parent(row->folder);
      Note("widen row to " + Spelled(*row));
      break;
    case 3: {  // narrowed to a folder below it
      std::vector<std::string> below;
      for (const std::string& f : kFolderPool)
        if (StartsWith(f, row->folder + "/")) below.push_back(f);
      if (below.empty()) return false;
      row->folder = PickOf(below);
      Note("narrow row to " + Spelled(*row));
      break;
    }
    case 4:  // reordered
      if (rows_.size() < 2) return false;
      std::swap(rows_.front(), rows_.back());
      Note("swap the first and last rows");
      break;
    case 5:  // spelled another way
      row->spelling = Pick(5);
      Note("respell row as " + Spelled(*row));
      break;
    default:
      row->mask = row->mask == "*.*" ? "*.txt" : "*.*";
      Note("row's mask now " + Spelled(*row));
      break;
  }
  WriteRows();
  return true;
}

bool TSequence::SetAction() {
  RunBench& b = *bench_;
  b.Go(setId_);
  b.dm->tblBackupSetMain.Edit();
  if (Chance(50)) {
    relative_ = !relative_;
    Note(relative_ ? "store relative" : "store with the row's folder");
    b.dm->tblBackupSetMain.SetValue("StoreFolderOptionID", relative_ ? 1 : 2);
  } else {
    encryption_ = Pick(3);
    password_ = encryption_ == 0 ? std::string() : "secret " + std::to_string(Pick(3));
    if (std::find(passwords_.begin(), passwords_.end(), password_) == passwords_.end())
      passwords_.push_back(password_);
    Note("encryption " + std::to_string(encryption_) + " password '" + password_ + "'");
    b.dm->tblBackupSetMain.SetValue("EncryptionTypeID", encryption_);
    b.dm->tblBackupSetMain.SetValue("EncryptionPassword", QString::fromStdString(password_));
  }
  b.dm->PostAll();
  return true;
}

// The set's archive as the last run left it: the newest version of a versioned set.
static fs::path NewestArchive(const fs::path& dest, TKind kind) {
  if (kind != TKind::Versioned) return dest / "Docs.zip";
  fs::path newest;
  for (const auto& e : fs::directory_iterator(dest))
    if (e.path().extension() == ".zip" && (newest.empty() || e.path().filename() > newest.filename()))
      newest = e.path();
  return newest;
}

bool TSequence::ToolAction() {
  const fs::path zip = NewestArchive(bench_->dest, kind_);
  if (zip.empty() || !fs::is_regular_file(zip)) return false;
  const std::string z = ShellQuote(zip.string());
  const int what = Pick(10);
  if (what < 4) {
    const std::string list = RunTool("unzip -Z1 " + z).output;
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.back() != '/') names.push_back(line);
    if (names.size() < 2) return false;  // zip removes an archive it empties
    const std::string name = PickOf(names);
    Note("zip -d " + zip.filename().string() + " " + name);
    RunTool("zip -q -d " + z + " " + ShellQuote(name));
  } else if (what < 8) {
    if (encryption_ != 0 || passwords_.size() > 1) return false;  // zipfile writes no cipher
    Note("python rewrites " + zip.filename().string() + " without our records");
    RunTool(plm::test::Python3() + " -c " +
            ShellQuote("import sys,zipfile\n"
                       "src=zipfile.ZipFile(sys.argv[1]); items=[(i,src.read(i)) for i in src.infolist()]; "
                       "src.close()\n"
                       "out=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                       "for i,d in reversed(items):\n"
                       "  j=zipfile.ZipInfo(i.filename,i.date_time); j.external_attr=i.external_attr; "
                       "j.compress_type=zipfile.ZIP_DEFLATED\n"
                       "  out.writestr(j,d)\n"
                       "out.close()\n") +
            " " + z);
  } else if (what < 9) {
    // Damaged: what it held stays known by its bytes.
    TRestored before;
    if (!Restore(zip, before).empty()) return false;
    plm::test::Bytes bytes = plm::test::ReadFileBytes(zip);
    if (bytes.size() < 100) return false;
    const int how = Pick(2);
    Note(std::string("damage ") + zip.filename().string() +
         (how == 0 ? ": last bytes cut" : ": directory hit"));
    if (how == 0) {
      bytes.erase(bytes.end() - 9, bytes.end());
    } else {
      const plm::test::Bytes sig{'P', 'K', 1, 2};
      const auto at = std::search(bytes.begin(), bytes.end(), sig.begin(), sig.end());
      if (at == bytes.end()) return false;
      at[3] = 0x7F;
    }
    plm::test::WriteFileBytes(zip, bytes);
    std::set<int> held;
    for (const auto& [name, version] : before.versions) held.insert(version);
    damaged_[std::string(bytes.begin(), bytes.end())] = held;
  } else {
    Note("the user deletes " + zip.filename().string());
    fs::remove(zip);
  }
  ForgetLostCopies();
  return true;
}

// What another tool or the user took out of the destination is no longer there to keep.
void TSequence::ForgetLostCopies() {
  std::string wrong;
  const std::map<std::string, TRestored> archives = ReadDestination(wrong);
  std::set<int> present;
  for (const auto& [name, restored] : archives)
    for (const auto& [entry, version] : restored.versions) present.insert(version);
  for (auto it = stored_.begin(); it != stored_.end();)
    it = present.count(it->second) == 0 ? stored_.erase(it) : std::next(it);
}

void TSequence::WriteRows() {
  RunBench& b = *bench_;
  b.Go(setId_);
  TStoreTable& detail = b.dm->tblBackupSetDetail;
  detail.First();
  while (!detail.IsEmpty()) {
    detail.First();
    detail.Delete();
  }
  for (const TRow& row : rows_) {
    detail.Append();
    detail.SetValue("FoldersToBackup", QString::fromStdString(Spelled(row)));
  }
  b.dm->PostAll();
}

void TSequence::Act() {
  for (int tries = 0, done = 0, want = 1 + Pick(3); done < want && tries < 20; ++tries) {
    const int what = Pick(100);
    bool acted;
    if (what < 40)
      acted = FileAction();
    else if (what < 58)
      acted = FolderAction();
    else if (what < 80)
      acted = RowAction();
    else if (what < 90)
      acted = SetAction();
    else
      acted = ToolAction();
    if (acted) ++done;
  }
}

// --- Runs and checks -------------------------------------------------------------------------------

std::string TSequence::Restore(const fs::path& zip, TRestored& out) {
  const plm::test::Bytes bytes = plm::test::ReadFileBytes(zip);
  const std::string key(bytes.begin(), bytes.end());
  if (const auto it = damaged_.find(key); it != damaged_.end()) {
    out = TRestored();
    for (const int v : it->second) out.versions["<damaged> " + std::to_string(v)] = v;
    return {};
  }
  if (const auto it = cache_.find(key); it != cache_.end()) {
    out = it->second;
    return out.wrong;
  }
  const fs::path work = bench_->tmp.Path() / "restored";
  out = TRestored();
  const std::string z = ShellQuote(zip.string());
  // No name twice.
  const std::string list = RunTool("unzip -Z1 " + z).output;
  std::istringstream names(list);
  std::set<std::string> seen;
  for (std::string line; std::getline(names, line);)
    if (!line.empty() && !seen.insert(line).second && out.wrong.empty())
      out.wrong = zip.filename().string() + " holds " + line + " twice";
  if (seen.empty()) {  // an archive of no entries (what another tool left) restores nothing
    cache_[key] = out;
    return out.wrong;
  }
  // Our reader.
  fs::remove_all(work);
  fs::create_directories(work);
  plm::test::UnzipRun ours;
  ours.u.SetPasswords(passwords_);
  ours.u.DecodeThreads = 1;
  ours.Extract(zip, work);
  out.versions = Versions(work);
  if (!ours.errors.empty() || ours.Failed() != 0) {
    out.wrong = "our reader fails on " + zip.filename().string() + ": " +
                (ours.errors.empty()
                     ? std::string("a CRC")
                     : ours.errors.front().file + " code " + std::to_string(ours.errors.front().code));
  }
  // unzip, or 7z where unzip reads no WinZip AES; each password in turn.
  std::map<std::string, int> tool;
  bool read = false;
  for (const bool sevenZip : {false, true}) {
    for (const std::string& password : passwords_) {
      fs::remove_all(work);
      fs::create_directories(work);
      const std::string o = ShellQuote(work.string());
      const std::string command =
          sevenZip ? "7z x -y -bd -p" + ShellQuote(password) + " -o" + o + " " + z
                   : "unzip -qq -o -P " + ShellQuote(password) + " " + z + " -d " + o + " </dev/null";
      const plm::test::ToolResult r = RunTool(command);
      if (r.exitCode == 0) {
        tool = Versions(work);
        read = true;
        break;
      }
      if (!sevenZip && r.output.find("unsupported compression method 99") != std::string::npos) break;
    }
    if (read) break;
  }
  if (!read && out.wrong.empty()) out.wrong = "neither unzip nor 7z restores " + zip.filename().string();
  if (read && out.wrong.empty() && tool != out.versions)
    out.wrong = "our reader and the tool restore other files of " + zip.filename().string();
  cache_[key] = out;
  return out.wrong;
}

std::map<std::string, TRestored> TSequence::ReadDestination(std::string& wrong) {
  std::map<std::string, TRestored> archives;
  if (!fs::exists(bench_->dest)) return archives;
  for (const auto& e : fs::directory_iterator(bench_->dest)) {
    if (e.path().extension() != ".zip") continue;
    TRestored restored;
    const std::string w = Restore(e.path(), restored);
    if (!w.empty() && wrong.empty()) wrong = w;
    archives[e.path().filename().string()] = restored;
  }
  return archives;
}

std::string TSequence::Check(const std::vector<TInstance>& taken, const std::set<std::string>& read,
                             const std::map<std::string, TRestored>& archives,
                             const std::string& setArchive) {
  std::ostringstream wrong;
  // The versions of the files the rows take, and whether a place of them could not be listed.
  std::set<int> current;
  bool unreadPlace = false;
  for (const TInstance& t : taken) {
    if (const auto f = files_.find(t.path); f != files_.end()) {
      current.insert(f->second.version);
      unreadPlace = unreadPlace || !Accessible(Parent(t.path));
    } else {
      unreadPlace = true;  // a row's folder is gone
    }
  }
  for (const TRow& row : rows_)
    for (const std::string& u : unlistable_)
      unreadPlace = unreadPlace || StartsWith(u + "/", row.folder + "/");
  std::set<int> present;
  for (const auto& [name, restored] : archives)
    for (const auto& [entry, version] : restored.versions) present.insert(version);
  // Every file a row takes keeps its last stored content.
  std::set<std::string> required;
  for (const TInstance& t : taken) required.insert(t.path);
  for (const std::string& path : required)
    if (const auto it = stored_.find(path); it != stored_.end() && present.count(it->second) == 0)
      wrong << "\nthe last copy of " << path << " (version " << it->second << ") is in no archive";
  // Every file stored now is under its own name, unless that name is another source's.
  const auto archive = archives.find(setArchive);
  if (archive == archives.end()) return wrong.str();
  const std::map<std::string, int>& in = archive->second.versions;
  // A kept last copy of a file the run did not read.
  std::set<int> kept;
  for (const TInstance& t : taken)
    if (read.count(t.path) == 0 && stored_.count(t.path)) kept.insert(stored_.at(t.path));
  for (const TInstance& t : taken) {
    if (read.count(t.path) == 0) continue;
    bool clash = false;
    for (const TInstance& o : taken) {
      if (o.path == t.path) continue;
      if (o.name == t.name || plm::IsNumberedForm(o.name, t.name) || plm::IsNumberedForm(t.name, o.name) ||
          StartsWith(o.name, t.name + "/") || StartsWith(t.name, o.name + "/"))
        clash = true;
    }
    const int want = files_.at(t.path).version;
    const auto at = in.find(t.name);
    std::string& numbered = numbered_[{t.path, t.name}];
    if (at != in.end() && at->second == want) {
      numbered.clear();
      continue;
    }
    // Under a numbered form of its name: it had that name before (a numbered name never moves), its
    // name is another source's of this run, or the kept last copy of a file the run could not read.
    std::string given;
    for (const auto& [name, version] : in)
      if (version == want && plm::IsNumberedForm(name, t.name)) given = name;
    // An update that could not read a place keeps an entry whose file no row leads to now (the rows or
    // the naming changed): it may be a copy from that place, and keeps its name.
    bool excused =
        clash || (!given.empty() && given == numbered) || UnmatchedRowMakes(t.name) ||
        (kind_ == TKind::Incremental && unreadPlace && at != in.end() && !current.count(at->second));
    for (const auto& [name, version] : in)
      if (kept.count(version) != 0 && (name == t.name || StartsWith(t.name, name + "/"))) excused = true;
    if (!given.empty() && excused) {
      numbered = given;
      continue;
    }
    if (clash) continue;
    wrong << "\n"
          << setArchive << " restores "
          << (at == in.end() ? std::string("nothing") : "version " + std::to_string(at->second)) << " as "
          << t.name << ", not version " << want << " of " << t.path
          << (given.empty() ? std::string() : " (that is under " + given + ")");
  }
  return wrong.str();
}

std::string TSequence::RunOnce(int run) {
  RunBench& b = *bench_;
  const auto look = [&] {
    std::map<std::string, uint64_t> ids;
    if (!fs::exists(b.dest)) return ids;
    for (const auto& e : fs::directory_iterator(b.dest)) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      ids[e.path().filename().string()] = static_cast<uint64_t>(st.st_ino) * 1000003u +
                                          static_cast<uint64_t>(st.st_mtim.tv_nsec) +
                                          static_cast<uint64_t>(st.st_size);
    }
    return ids;
  };
  const std::map<std::string, uint64_t> old = look();
  std::set<std::string> readable;
  const std::vector<TInstance> takenBefore = Taken(&readable);

  b.now = b.now.addSecs(61);
  const TRunOutcome outcome = b.backup->RunSetById(setId_);
  const QStringList log = b.LogTexts();
  const std::map<std::string, uint64_t> now = look();

  std::ostringstream wrong;
  std::string target;
  for (const QString& line : log)
    if (line.startsWith("Destination : ")) target = fs::path(line.mid(14).toStdString()).filename().string();
  bool committed = false;
  for (const auto& [name, id] : now) {
    const auto was = old.find(name);
    if (name == target) {
      committed = was == old.end() || was->second != id;
    } else if (was == old.end()) {
      // Another archive appears only as one the log names.
      if (!log.join('\n').contains(QString::fromStdString((b.dest / name).string())))
        wrong << "\n" << name << " appeared and the log does not name it";
    }
  }
  // What the run read is stored now; what no row takes any more need not stay.
  if (committed) {
    for (const std::string& path : readable) stored_[path] = files_.at(path).version;
    std::set<std::string> taken;
    for (const TInstance& t : takenBefore) taken.insert(t.path);
    for (auto it = stored_.begin(); it != stored_.end();)
      it = taken.count(it->first) == 0 ? stored_.erase(it) : std::next(it);
  }
  std::set<std::string> unread;
  for (const TInstance& t : takenBefore)
    if (readable.count(t.path) == 0 && (files_.count(t.path) != 0)) unread.insert(t.path);
  if (!unread.empty() && outcome == TRunOutcome::Done)
    wrong << "\nthe run says Done though it could not read " << *unread.begin();

  std::string destWrong;
  const std::map<std::string, TRestored> archives = ReadDestination(destWrong);
  wrong << (destWrong.empty() ? "" : "\n" + destWrong);
  const std::vector<TInstance> taken = Taken(nullptr);
  wrong << Check(taken, committed ? readable : std::set<std::string>(), archives, target);
  if (wrong.str().empty()) return {};
  std::ostringstream report;
  report << "run " << run << " (" << (outcome == TRunOutcome::Done ? "Done" : "Failed") << "):" << wrong.str()
         << "\nthe run's log:\n";
  for (const QString& line : log) report << "    " << line.toStdString() << "\n";
  report << "the destination:\n";
  for (const auto& [name, restored] : archives) {
    report << "    " << name << ":";
    for (const auto& [entry, version] : restored.versions) report << " [" << entry << "=" << version << "]";
    report << "\n";
  }
  return report.str();
}

std::string TSequence::Run() {
  bench_ = std::make_unique<RunBench>();
  RunBench& b = *bench_;
  b.zip.Threads = 2;
  root_ = b.tmp.Path() / "data";
  fs::create_directories(root_);
  fs::create_directory_symlink("u/docs", root_ / "lnk");
  for (const char* f : {"u/docs/sub", "v/docs", "u/pics"}) MakeFolder(f);
  for (const char* p :
       {"u/docs/a.txt", "u/docs/b.txt", "u/docs/sub/c.dat", "v/docs/a.txt", "u/x.txt", "u/pics/x (2).txt"})
    WriteFile(p);
  kind_ = static_cast<TKind>(Pick(3));
  relative_ = Chance(40);
  encryption_ = Chance(20) ? 1 + Pick(2) : 0;
  password_ = encryption_ != 0 ? "secret 0" : "";
  if (encryption_ != 0) passwords_.push_back(password_);
  const std::vector<std::string> starts = {"u/docs", "v/docs", "u", "u/pics"};
  for (int i = 0, n = 1 + Pick(2); i < n; ++i)
    rows_.push_back(TRow{PickOf(starts), Chance(20) ? Pick(5) : 0, Chance(15) ? "*.txt" : "*.*"});
  TSetFields f = b.DefaultSet();
  f.backupType = kind_ == TKind::Incremental ? 1 : 0;
  f.versioning = kind_ == TKind::Versioned ? 1 : 0;
  f.keep = 2;
  f.encryption = encryption_;
  f.password = QString::fromStdString(password_);
  f.files.clear();
  for (const TRow& row : rows_) f.files << QString::fromStdString(Spelled(row));
  setId_ = b.AddSet(f);
  b.Go(setId_);
  b.dm->tblBackupSetMain.Edit();
  b.dm->tblBackupSetMain.SetValue("StoreFolderOptionID", relative_ ? 1 : 2);
  b.dm->PostAll();
  trace_ << "seed " << seed_ << ": a " << KindName(kind_) << " set, "
         << (relative_ ? "store relative" : "store with the row's folder") << ", encryption " << encryption_
         << ", rows:";
  for (const TRow& row : rows_) trace_ << " " << Spelled(row);
  trace_ << "\n";

  std::string wrong;
  for (int run = 1; run <= runs_ && wrong.empty(); ++run) {
    if (run > 1) {
      trace_ << "before run " << run << ":\n";
      Act();
    }
    wrong = RunOnce(run);
  }
  RunTool("chmod -R u+rwX " + ShellQuote(b.tmp.Path().string()));
  if (wrong.empty()) return {};
  return trace_.str() + wrong;
}

// The seeds to run: QUORVEL_BACKUP_MODEL_SEEDS ("17", "1-500", "3,9,12") or kSeeds.
std::vector<uint64_t> Seeds() {
  const char* text = std::getenv("QUORVEL_BACKUP_MODEL_SEEDS");
  if (text == nullptr || *text == '\0') return kSeeds;
  std::vector<uint64_t> seeds;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const size_t dash = part.find('-');
    const uint64_t first = std::stoull(part.substr(0, dash));
    const uint64_t last = dash == std::string::npos ? first : std::stoull(part.substr(dash + 1));
    for (uint64_t s = first; s <= last; ++s) seeds.push_back(s);
  }
  return seeds;
}

int RunsPerSequence() {
  const char* text = std::getenv("QUORVEL_BACKUP_MODEL_RUNS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kDefaultRuns;
}

TEST(BackupModel, EveryLastCopyStaysWhateverTheUserChangesBetweenRuns) {
  const std::vector<uint64_t> seeds = Seeds();
  const int runs = RunsPerSequence();
  // As root the runs go on as "nobody": a file or folder of mode 000 must hold the run back.
  const std::optional<std::string> wrong = quorvel::test::RunUnprivileged([&] {
    std::string all;
    int failed = 0;
    for (const uint64_t seed : seeds) {
      std::string w;
      try {
        w = TSequence(seed, runs).Run();
      } catch (const std::exception& e) {
        w = "seed " + std::to_string(seed) + ": " + e.what();
      }
      if (w.empty()) continue;
      if (++failed <= 3) all += w + "\nreplay: QUORVEL_BACKUP_MODEL_SEEDS=" + std::to_string(seed) + "\n\n";
      // One line for each failing seed: its first finding.
      const size_t at = w.find("\nrun ");
      const size_t end = at == std::string::npos ? 0 : w.find('\n', w.find('\n', at + 1) + 1);
      all += "seed " + std::to_string(seed) + " fails" +
             (at == std::string::npos ? std::string() : ": " + w.substr(at + 1, end - at - 1)) + "\n";
    }
    return all;
  });
  EXPECT_EQ(wrong.value_or("the unprivileged run did not end normally"), "");
}

}  // namespace
