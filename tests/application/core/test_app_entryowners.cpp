// Whose entry is this: a backup run keeps every entry with the file it was made from, through a
// folder it cannot list, a gap in the numbered names, an entry another tool rewrote without our
// record, a row that matches nothing, and a file of one row in the name of another row's folder.
// Whatever the run says, the archive it leaves holds each file's last copy once, under a name every
// tool restores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "RunBench.h"
#include "UnprivilegedRun.h"
#include "toolRun.h"
#include "unzipTestUtil.h"

namespace fs = std::filesystem;
using plm::test::ShellQuote;
using plm::test::WriteFileText;

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;  // name, text

// The archive's entries in their order, as Python's zipfile reads them; empty when it cannot.
TEntries Entries(const fs::path& zip) {
  const plm::test::ToolResult r = plm::test::RunTool(
      plm::test::Python3() + " -c " +
      ShellQuote(
          "import sys,zipfile,json\n"
          "z=zipfile.ZipFile(sys.argv[1])\n"
          "print(json.dumps([[i.filename,z.read(i).decode('utf-8','replace')] for i in z.infolist()]))\n") +
      " " + ShellQuote(zip.string()));
  TEntries entries;
  if (r.exitCode != 0) return entries;
  for (const QJsonValue& e : QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).array())
    entries.emplace_back(e[0].toString().toStdString(), e[1].toString().toStdString());
  return entries;
}

std::string Show(const TEntries& entries) {
  std::string s;
  for (const auto& [name, text] : entries) s += "\n  " + name + " = " + text;
  return s;
}

// What unzip, 7z and our reader restore of the archive, each compared with the entries expected:
// empty when every tool restores every file, else what went wrong.
std::string RestoredByEveryTool(const fs::path& zip, const fs::path& work, const TEntries& expected) {
  std::map<std::string, std::string> want(expected.begin(), expected.end());
  std::string wrong;
  for (const char* tool : {"unzip", "7z", "ours"}) {
    const fs::path out = work / tool;
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string z = ShellQuote(zip.string()), o = ShellQuote(out.string());
    bool ok = true;
    if (std::string(tool) == "unzip") {
      ok = plm::test::RunTool("unzip -qq -o " + z + " -d " + o + " </dev/null").exitCode == 0;
    } else if (std::string(tool) == "7z") {
      ok = plm::test::RunTool("7z x -y -bd -o" + o + " " + z).exitCode == 0;
    } else {
      plm::test::UnzipRun ours;
      ours.Extract(zip, out);
      ok = ours.errors.empty() && ours.Failed() == 0;
    }
    std::map<std::string, std::string> got;
    for (const auto& [name, bytes] : plm::test::ReadFiles(out))
      got[name] = std::string(bytes.begin(), bytes.end());
    if (!ok || got != want) wrong += std::string("\n") + tool + (ok ? " restores other files" : " fails");
  }
  return wrong;
}

// A step of a case: what changes on disk (or in the archive) before the run, the set's rows and
// naming from then on (as they were when empty, -1), and the run's outcome.
struct TStep {
  std::function<void(const fs::path& root, const fs::path& zip)> change;
  TRunOutcome outcome;
  std::vector<std::string> rows = {};
  int storeRelative = -1;
};

struct TOwnerCase {
  const char* what;
  int backupType;      // 0 full, 1 incremental
  bool storeRelative;  // StoreFolderOptionID 1: names relative to the row's folder
  // Each the row "<root>/<folder>/*.*", or "<root>/<row>" for a row that holds a "*".
  std::vector<std::string> rows;
  TEntries files;  // below the root, before the first run
  std::vector<TStep> steps;
  TEntries entries;                      // the archive after the last run (in any order), each name once
  std::vector<std::string> red = {};     // the last run's red "ERROR #" lines; "<root>" is the root folder
  std::vector<std::string> logged = {};  // further lines the last run logs
  // The previous archive the last run kept aside, as it was (empty: none is kept aside).
  TEntries aside = {};
  std::vector<std::string> notLogged = {};  // the last run logs no line that begins so
};

QStringList RowTexts(const std::vector<std::string>& rows, const fs::path& root) {
  QStringList texts;
  for (const std::string& row : rows)
    texts << (row.empty() ? QString()
                          : QString::fromStdString(
                                root.string() + "/" + row +
                                (row.find('*') == std::string::npos ? std::string("/*.*") : std::string())));
  return texts;
}

// Gives the set these rows, in this order.
void SetRows(RunBench& b, int id, const QStringList& rows) {
  b.Go(id);
  TStoreTable& detail = b.dm->tblBackupSetDetail;
  detail.First();
  while (!detail.IsEmpty()) {
    detail.First();
    detail.Delete();
  }
  for (const QString& row : rows) {
    detail.Append();
    detail.SetValue("FoldersToBackup", row);
  }
  b.dm->PostAll();
}

void SetStoreRelative(RunBench& b, int id, bool relative) {
  b.Go(id);
  b.dm->tblBackupSetMain.Edit();
  b.dm->tblBackupSetMain.SetValue("StoreFolderOptionID", relative ? 1 : 2);
  b.dm->PostAll();
}

void Remove(const fs::path& p) {
  fs::remove(p);
}

// Info-ZIP zip refreshes an entry from the file of that name below dir: the central header it
// writes for it has no record of the entry's source.
void ZipRefresh(const fs::path& zip, const fs::path& dir, const std::string& name) {
  plm::test::RunTool("cd " + ShellQuote(dir.string()) + " && zip -q " + ShellQuote(zip.string()) + " " +
                     ShellQuote(name));
}

// Python's zipfile writes the archive anew, its entries in reverse order, without our records.
void RewriteWithoutRecords(const fs::path& zip) {
  plm::test::RunTool(
      plm::test::Python3() + " -c " +
      ShellQuote(
          "import sys,zipfile,shutil\n"
          "src=zipfile.ZipFile(sys.argv[1]); items=[(i,src.read(i)) for i in src.infolist()]; src.close()\n"
          "out=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
          "for i,d in reversed(items):\n"
          "  j=zipfile.ZipInfo(i.filename,i.date_time); j.external_attr=i.external_attr; "
          "j.compress_type=zipfile.ZIP_DEFLATED\n"
          "  out.writestr(j,d)\n"
          "out.close()\n") +
      " " + ShellQuote(zip.string()));
}

std::string Rooted(std::string text, const fs::path& root) {
  for (size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

// Runs one case on a bench of its own; returns what was wrong, empty when nothing.
std::string RunOwnerCase(const TOwnerCase& c) {
  RunBench b;
  const fs::path root = b.tmp.Path() / "data", zip = b.dest / "Docs.zip";
  for (const std::string& row : c.rows)
    if (row.find('*') == std::string::npos) fs::create_directories(root / row);
  for (const auto& [name, text] : c.files) WriteFileText(root / name, text);
  TSetFields f = b.DefaultSet();
  f.backupType = c.backupType;
  f.files = RowTexts(c.rows, root);
  const int id = b.AddSet(f);
  SetStoreRelative(b, id, c.storeRelative);

  std::string wrong;
  plm::test::Bytes previous;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (c.steps[i].change) c.steps[i].change(root, zip);
    if (!c.steps[i].rows.empty()) SetRows(b, id, RowTexts(c.steps[i].rows, root));
    if (c.steps[i].storeRelative >= 0) SetStoreRelative(b, id, c.steps[i].storeRelative == 1);
    previous = fs::exists(zip) ? plm::test::ReadFileBytes(zip) : plm::test::Bytes();
    b.now = b.now.addSecs(60);
    const TRunOutcome outcome = b.backup->RunSetById(id);
    if (outcome != c.steps[i].outcome)
      wrong += "\nrun " + std::to_string(i + 1) + " ended " + std::to_string(int(outcome)) + ":\n" +
               b.LogTexts().join('\n').toStdString();
  }
  std::vector<std::string> red, want;
  for (const TLogLine& l : b.log.Lines())
    if (l.Colour == clLogRed && l.Text.startsWith("ERROR #")) red.push_back(l.Text.toStdString());
  for (const std::string& line : c.red) want.push_back(Rooted(line, root));
  std::sort(red.begin(), red.end());
  std::sort(want.begin(), want.end());
  if (red != want) {
    wrong += "\nred lines:";
    for (const std::string& line : red) wrong += "\n  " + line;
  }
  for (const std::string& line : c.logged)
    if (!b.LogTexts().contains(QString::fromStdString(Rooted(line, root))))
      wrong += "\nnot logged: " + Rooted(line, root);
  for (const std::string& start : c.notLogged)
    if (b.Logged(QString::fromStdString(start))) wrong += "\nlogged: " + start;

  // What the run kept of what it could not read is in the archive; only where it cannot say which of
  // the previous archive's entries hold it, the previous archive is kept aside as it was, and a red
  // line says so.
  for (const auto& e : fs::directory_iterator(b.dest)) {
    if (e.path() == zip) continue;
    if (c.aside.empty()) {
      wrong += "\nbeside the archive: " + e.path().filename().string();
      continue;
    }
    const TEntries aside = Entries(e.path());
    if (std::multiset(aside.begin(), aside.end()) != std::multiset(c.aside.begin(), c.aside.end()))
      wrong += "\nthe archive kept aside holds:" + Show(aside);
    if (plm::test::ReadFileBytes(e.path()) != previous)
      wrong += "\nthe archive kept aside is not the previous one";
    if (!b.Logged("The previous archive is kept as " + RunBench::Q(e.path()) + ": "))
      wrong += "\nno line says the previous archive is kept aside";
  }
  if (!c.aside.empty() && std::distance(fs::directory_iterator(b.dest), fs::directory_iterator()) != 2)
    wrong += "\nthe previous archive is not kept aside";

  const TEntries entries = Entries(zip);
  const std::multiset<std::pair<std::string, std::string>> got(entries.begin(), entries.end()),
      expected(c.entries.begin(), c.entries.end());
  if (got != expected) wrong += "\nthe archive holds:" + Show(entries);
  wrong += RestoredByEveryTool(zip, b.tmp.Path() / "restored", c.entries);
  plm::test::RunTool("chmod -R u+rwX " + ShellQuote(root.string()));
  return wrong.empty() ? wrong : std::string(c.what) + ":" + wrong;
}

const char* const kKept = "; the copy of its last backup is kept)";

// Runs the cases as "nobody" when the tests run as root (a folder of mode 000 must hold a user back);
// what was wrong, empty when nothing.
std::string RunOwnerCases(const std::vector<TOwnerCase>& cases) {
  const std::optional<std::string> wrong = quorvel::test::RunUnprivileged([&] {
    std::string all;
    for (const TOwnerCase& c : cases) {
      const std::string w = RunOwnerCase(c);
      if (!w.empty()) all += w + "\n\n";
    }
    return all;
  });
  return wrong.value_or("the unprivileged run did not end normally");
}

TEST(EntryOwners, EveryOldEntryStaysWithTheFileItWasMadeFrom) {
  const auto unreadable = [](const char* name) {
    return [name](const fs::path& root, const fs::path&) { ::chmod((root / name).c_str(), 0); };
  };
  const std::string alpha = "alpha", changed = "alpha, changed", beta = "beta", only = "the only copy";
  const auto changeAlpha = [&](const fs::path& root) { WriteFileText(root / "src/a.txt", changed); };
  const TEntries listed = {{"src/a.txt", alpha}, {"src/sub/b.txt", beta}, {"share/docs/d.txt", only}};
  TEntries deeper = listed;
  deeper.emplace_back("src/sub/deep/c.txt", "gamma");
  const TEntries numbered = {
      {"a/docs/x.txt", "A"}, {"b/docs/x.txt", "B"}, {"b/docs/b.txt", "B's other"}, {"c/docs/x.txt", "C"}};
  const TEntries refreshed = {{"a/docs/x.txt", "A's only copy"}, {"b/docs/y.txt", "B's"}};
  const std::string noMatchA = "ERROR #25192 : File not found : <root>/a/docs/*.* (no file matches it";

  const std::vector<TOwnerCase> cases = {
      // A folder the run cannot list: every entry of a file under it is carried, and its line says so.
      {"a row's folder is gone (full)",
       0,
       false,
       {"src", "share/docs"},
       listed,
       {{nullptr, TRunOutcome::Done},
        {[&](const fs::path& root, const fs::path&) {
           fs::rename(root / "share/docs", root / "share/moved");
           changeAlpha(root);
         },
         TRunOutcome::Failed}},
       {{"src/a.txt", changed}, {"src/sub/b.txt", beta}, {"docs/d.txt", only}},
       {"ERROR #25235 : Error opening file : <root>/share/docs/ (No such file or directory" +
        std::string(kKept)}},
      {"a subfolder may not be listed (full, relative)",
       0,
       true,
       {"src", "share/docs"},
       listed,
       {{nullptr, TRunOutcome::Done},
        {[&](const fs::path& root, const fs::path&) {
           ::chmod((root / "src/sub").c_str(), 0);
           changeAlpha(root);
         },
         TRunOutcome::Failed}},
       {{"a.txt", changed}, {"sub/b.txt", beta}, {"d.txt", only}},
       {"ERROR #25235 : Error opening file : <root>/src/sub/ (Permission denied" + std::string(kKept)}},
      {"a subfolder may be listed but not entered (full)",
       0,
       false,
       {"src", "share/docs"},
       deeper,
       {{nullptr, TRunOutcome::Done},
        {[&](const fs::path& root, const fs::path&) {
           ::chmod((root / "src/sub").c_str(), 0444);
           changeAlpha(root);
         },
         TRunOutcome::Failed}},
       {{"src/a.txt", changed},
        {"src/sub/b.txt", beta},
        {"src/sub/deep/c.txt", "gamma"},
        {"docs/d.txt", only}},
       {"ERROR #25235 : Error opening file : <root>/src/sub/b.txt (Permission denied" + std::string(kKept),
        "ERROR #25235 : Error opening file : <root>/src/sub/deep (Permission denied" + std::string(kKept)}},
      {"a row's folder is gone (incremental)",
       1,
       false,
       {"src", "share/docs"},
       listed,
       {{nullptr, TRunOutcome::Done},
        {[&](const fs::path& root, const fs::path&) {
           fs::rename(root / "share/docs", root / "share/moved");
         },
         TRunOutcome::Failed}},
       {{"src/a.txt", alpha}, {"src/sub/b.txt", beta}, {"docs/d.txt", only}},
       {"ERROR #25235 : Error opening file : <root>/share/docs/ (No such file or directory" +
        std::string(kKept)}},

      // A numbered name past a gap: the file whose entry it is keeps it.
      {"the third of three files of one name, past a gap, cannot be read (full)",
       0,
       false,
       {"a/docs", "b/docs", "c/docs"},
       numbered,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) { Remove(root / "b/docs/x.txt"); }, TRunOutcome::Done},
        {unreadable("c/docs/x.txt"), TRunOutcome::Failed}},
       {{"docs/x.txt", "A"}, {"docs/b.txt", "B's other"}, {"docs/x (3).txt", "C"}},
       {"ERROR #25235 : Error opening file : <root>/c/docs/x.txt (Permission denied" + std::string(kKept)}},
      {"the third of three files of one name, past a gap, changed (incremental)",
       1,
       false,
       {"a/docs", "b/docs", "c/docs"},
       numbered,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           Remove(root / "b/docs/x.txt");
           plm::test::RunTool("zip -q -d " + ShellQuote(zip.string()) + " 'docs/x (2).txt'");
           WriteFileText(root / "c/docs/x.txt", "C, changed");
         },
         TRunOutcome::Done}},
       {{"docs/x.txt", "A"}, {"docs/b.txt", "B's other"}, {"docs/x (3).txt", "C, changed"}},
       {}},

      // An entry another tool rewrote without our record: two rows could have made its name, so a
      // file of the other row does not take it.
      {"zip refreshed the entry of a file now gone; another row has a file of its name (incremental)",
       1,
       false,
       {"a/docs", "b/docs"},
       refreshed,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           ZipRefresh(zip, root / "a", "docs/x.txt");
           Remove(root / "a/docs/x.txt");
           WriteFileText(root / "b/docs/x.txt", "B's new x");
         },
         TRunOutcome::Failed}},
       {{"docs/x.txt", "A's only copy"}, {"docs/y.txt", "B's"}, {"docs/x (2).txt", "B's new x"}},
       {noMatchA + kKept}},
      {"zip refreshed the entry of a file now gone; another row has a file of its name (full, relative)",
       0,
       true,
       {"a/docs", "b/docs"},
       refreshed,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           ZipRefresh(zip, root / "a/docs", "x.txt");
           Remove(root / "a/docs/x.txt");
           WriteFileText(root / "b/docs/x.txt", "B's new x");
         },
         TRunOutcome::Failed}},
       {{"x.txt", "A's only copy"}, {"y.txt", "B's"}, {"x (2).txt", "B's new x"}},
       {noMatchA + kKept}},

      // A row that matches nothing keeps only what its own files made.
      {"an empty row beside another of the same stored folder (full)",
       0,
       false,
       {"b/docs", "a/docs"},
       {{"b/docs/y.txt", "B's"}},
       {{nullptr, TRunOutcome::Failed}, {nullptr, TRunOutcome::Failed}},
       {{"docs/y.txt", "B's"}},
       {noMatchA + ")"}},
      {"an empty row beside another, three runs (full, relative)",
       0,
       true,
       {"src", "a/docs"},
       {{"src/a.txt", alpha}, {"src/b.txt", beta}, {"src/sub/c.txt", "gamma"}},
       {{nullptr, TRunOutcome::Failed}, {nullptr, TRunOutcome::Failed}, {nullptr, TRunOutcome::Failed}},
       {{"a.txt", alpha}, {"b.txt", beta}, {"sub/c.txt", "gamma"}},
       {noMatchA + ")"}},

      // A file of one row in the name of another row's folder: one of them is numbered.
      {"a file, then a folder of its name (incremental)",
       1,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x", "the file x"}, {"b/docs/x/in.txt", "inside the folder x"}},
       {{nullptr, TRunOutcome::Done}},
       {{"docs/x", "the file x"}, {"docs/x (2)/in.txt", "inside the folder x"}},
       {},
       {"Renamed : <root>/b/docs/x/in.txt is stored as docs/x (2)/in.txt (docs/x belongs to another "
        "source)"}},
      {"a folder, then a file of its name (full, two runs)",
       0,
       false,
       {"b/docs", "a/docs"},
       {{"a/docs/x", "the file x"}, {"b/docs/x/in.txt", "inside the folder x"}},
       {{nullptr, TRunOutcome::Done}, {nullptr, TRunOutcome::Done}},
       {{"docs/x (2)", "the file x"}, {"docs/x/in.txt", "inside the folder x"}},
       {}},
      {"a folder in the name of the entry of a file now gone (incremental)",
       1,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x", "the file x"}, {"b/docs/y.txt", "B's"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           Remove(root / "a/docs/x");
           WriteFileText(root / "b/docs/x/in.txt", "inside the folder x");
         },
         TRunOutcome::Failed}},
       {{"docs/x", "the file x"}, {"docs/y.txt", "B's"}, {"docs/x (2)/in.txt", "inside the folder x"}},
       {noMatchA + kKept}},
      {"the row of a folder numbered in a clash is gone (full)",
       0,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x", "the file x"}, {"b/docs/x/in.txt", "inside"}, {"b/docs/x/deep/d.txt", "deep"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           fs::rename(root / "b/docs", root / "b/gone");
           WriteFileText(root / "a/docs/x", "x2");
         },
         TRunOutcome::Failed}},
       {{"docs/x", "x2"}, {"docs/x (2)/in.txt", "inside"}, {"docs/x (2)/deep/d.txt", "deep"}},
       {"ERROR #25235 : Error opening file : <root>/b/docs/ (No such file or directory" +
        std::string(kKept)}},
      // Numbered names hold through several gaps, and a file that comes back takes the gap again.
      {"the fourth of four files of one name, past two gaps, cannot be read (full)",
       0,
       false,
       {"a/docs", "b/docs", "c/docs", "d/docs"},
       {{"a/docs/x.txt", "A"},
        {"b/docs/x.txt", "B"},
        {"b/docs/b.txt", "b"},
        {"c/docs/x.txt", "C"},
        {"c/docs/c.txt", "c"},
        {"d/docs/x.txt", "D"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           Remove(root / "b/docs/x.txt");
           Remove(root / "c/docs/x.txt");
         },
         TRunOutcome::Done},
        {unreadable("d/docs/x.txt"), TRunOutcome::Failed}},
       {{"docs/x.txt", "A"}, {"docs/b.txt", "b"}, {"docs/c.txt", "c"}, {"docs/x (4).txt", "D"}},
       {"ERROR #25235 : Error opening file : <root>/d/docs/x.txt (Permission denied" + std::string(kKept)}},
      {"a gap closes, then the file past it cannot be read (full)",
       0,
       false,
       {"a/docs", "b/docs", "c/docs"},
       {{"a/docs/x.txt", "A"}, {"b/docs/x.txt", "B"}, {"b/docs/b.txt", "b"}, {"c/docs/x.txt", "C"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) { Remove(root / "b/docs/x.txt"); }, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) { WriteFileText(root / "b/docs/x.txt", "B back"); },
         TRunOutcome::Done},
        {unreadable("c/docs/x.txt"), TRunOutcome::Failed}},
       {{"docs/x.txt", "A"}, {"docs/b.txt", "b"}, {"docs/x (2).txt", "B back"}, {"docs/x (3).txt", "C"}},
       {"ERROR #25235 : Error opening file : <root>/c/docs/x.txt (Permission denied" + std::string(kKept)}},
      {"a file renamed to the numbered name of another row's file, which then cannot be read (full)",
       0,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x.txt", "A"}, {"a/docs/y.txt", "A's y"}, {"b/docs/x.txt", "B"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           fs::rename(root / "a/docs/y.txt", root / "a/docs/x (2).txt");
         },
         TRunOutcome::Done},
        {unreadable("b/docs/x.txt"), TRunOutcome::Failed}},
       {{"docs/x.txt", "A"}, {"docs/x (2).txt", "B"}, {"docs/x (2) (2).txt", "A's y"}},
       {"ERROR #25235 : Error opening file : <root>/b/docs/x.txt (Permission denied" + std::string(kKept)}},

      // Another tool rewrote every entry without our record: a file that cannot be read keeps every
      // old entry that may be its copy, though it could not take them by name; which one is, the run
      // cannot say, and it keeps the previous archive aside.
      {"python rewrote the archive without records; a file of a shared name cannot be read (full)",
       0,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x.txt", "A"}, {"b/docs/x.txt", "B"}, {"b/docs/y.txt", "By"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           ::chmod((root / "a/docs/x.txt").c_str(), 0);
           WriteFileText(root / "b/docs/x.txt", "B, changed");
         },
         TRunOutcome::Failed}},
       {{"docs/x.txt", "A"}, {"docs/x (2).txt", "B"}, {"docs/x (4).txt", "B, changed"}, {"docs/y.txt", "By"}},
       {"ERROR #25235 : Error opening file : <root>/a/docs/x.txt (Permission denied" + std::string(kKept)},
       {},
       {{"docs/x.txt", "A"}, {"docs/x (2).txt", "B"}, {"docs/y.txt", "By"}}},
      {"7z updated the entry of a file now gone; another row has a file of its name (incremental)",
       1,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/x.txt", "A"}, {"b/docs/y.txt", "B's"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           WriteFileText(root / "a/docs/x.txt", "A, by 7z");
           plm::test::RunTool("cd " + ShellQuote((root / "a").string()) + " && 7z u -bd " +
                              ShellQuote(zip.string()) + " docs/x.txt");
           Remove(root / "a/docs/x.txt");
           WriteFileText(root / "b/docs/x.txt", "B's new x");
         },
         TRunOutcome::Failed}},
       {{"docs/x.txt", "A, by 7z"}, {"docs/y.txt", "B's"}, {"docs/x (2).txt", "B's new x"}},
       {noMatchA + kKept}},
  };
  EXPECT_EQ(RunOwnerCases(cases), "");
}

// The user edits the set (widens or narrows a row, turns "store relative" on or off, types a row's
// folder another way, renames the sources' folder and the row with it) in the run in which a file
// cannot be read: its last copy stays, found by the source it records whatever the rows and the
// naming are now; where the run cannot say which old entry holds it, the previous archive is kept
// aside. A file whose folder was renamed takes its own name, and a row's folder written with "..",
// "." or "//" stores the names that folder stores.
TEST(EntryOwners, EveryEditOfTheSetKeepsTheLastCopyOfAFileItCannotRead) {
  const TEntries docs = {{"u/docs/a.txt", "alpha"}, {"u/docs/no.txt", "precious"}};
  const auto lock = [](const char* name) {
    return [name](const fs::path& root, const fs::path&) { ::chmod((root / name).c_str(), 0); };
  };
  const std::string noLocked = "ERROR #25235 : Error opening file : <root>/u/docs/no.txt (Permission denied";
  const std::string gone =
      "ERROR #25235 : Error opening file : <root>/share/docs/ (No such file or directory";
  const auto renameDocs = [](const fs::path& root, const fs::path&) {
    fs::rename(root / "old/docs", root / "new/docs");
    WriteFileText(root / "new/docs/a.txt", "alpha, changed");
  };
  const std::vector<TOwnerCase> cases = {
      {"the row widened in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {"u"}}},
       {{"u/docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"the row narrowed in the run the file is locked (full)",
       0,
       false,
       {"u"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {"u/docs"}}},
       {{"docs/a.txt", "alpha"}, {"u/docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"store relative turned on in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {}, 1}},
       {{"a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"store relative turned off in the run the file is locked (full)",
       0,
       true,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {}, 0}},
       {{"docs/a.txt", "alpha"}, {"no.txt", "precious"}},
       {noLocked + kKept}},
      {"store relative turned on in the run a row's folder is gone (full)",
       0,
       false,
       {"src", "share/docs"},
       {{"src/a.txt", "alpha"}, {"share/docs/d.txt", "the only copy"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) { fs::rename(root / "share/docs", root / "share/moved"); },
         TRunOutcome::Failed,
         {},
         1}},
       {{"a.txt", "alpha"}, {"docs/d.txt", "the only copy"}},
       {gone + kKept}},
      {"the row's folder typed with a doubled slash in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {"u//docs"}}},
       {{"docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"the row's folder typed with a dot in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {"u/./docs"}}},
       {{"docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"the row's folder typed through a link in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           fs::create_directory_symlink(root / "u/docs", root / "lnk");
           ::chmod((root / "u/docs/no.txt").c_str(), 0);
         },
         TRunOutcome::Failed,
         {"lnk"}}},
       {{"lnk/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {"ERROR #25235 : Error opening file : <root>/lnk/no.txt (Permission denied" + std::string(kKept)}},
      {"the row's folder typed through a link and \"..\" in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       {{"u/docs/a.txt", "alpha"}, {"u/docs/no.txt", "precious"}, {"docs/other.txt", "other"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           fs::create_directories(root / "u/sub");
           fs::create_directory_symlink(root / "u/sub", root / "lnk");
           ::chmod((root / "u/docs/no.txt").c_str(), 0);
         },
         TRunOutcome::Failed,
         {"lnk/../docs"}}},
       {{"docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      // The file's path changed with its folder: no old entry records it, and the one of the file of
      // its name under the old path may be its copy.
      {"the sources' folder renamed and the row with it in the run the file is locked (full)",
       0,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           fs::rename(root / "u/docs", root / "u/papers");
           ::chmod((root / "u/papers/no.txt").c_str(), 0);
         },
         TRunOutcome::Failed,
         {"u/papers"}}},
       {{"papers/a.txt", "alpha"}},
       {"ERROR #25235 : Error opening file : <root>/u/papers/no.txt (Permission denied)"},
       {},
       {{"docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}}},
      {"the row widened in the run the file is locked (incremental)",
       1,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {"u"}}},
       {{"u/docs/a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},
      {"store relative turned on in the run the file is locked (incremental)",
       1,
       false,
       {"u/docs"},
       docs,
       {{nullptr, TRunOutcome::Done}, {lock("u/docs/no.txt"), TRunOutcome::Failed, {}, 1}},
       {{"a.txt", "alpha"}, {"docs/no.txt", "precious"}},
       {noLocked + kKept}},

      // A renamed folder, and the row with it: the files take their own names, once and for good.
      {"the sources' folder renamed and the row with it (full, three runs)",
       0,
       false,
       {"old/docs"},
       {{"old/docs/a.txt", "alpha"}, {"old/docs/b.txt", "beta"}, {"new/x", ""}},
       {{nullptr, TRunOutcome::Done},
        {renameDocs, TRunOutcome::Done, {"new/docs"}},
        {nullptr, TRunOutcome::Done}},
       {{"docs/a.txt", "alpha, changed"}, {"docs/b.txt", "beta"}},
       {},
       {},
       {},
       {"Renamed : "}},
      {"the sources' folder renamed and the row with it (incremental)",
       1,
       false,
       {"old/docs"},
       {{"old/docs/a.txt", "alpha"}, {"old/docs/b.txt", "beta"}, {"new/x", ""}},
       {{nullptr, TRunOutcome::Done}, {renameDocs, TRunOutcome::Done, {"new/docs"}}},
       {{"docs/a.txt", "alpha, changed"}, {"docs/b.txt", "beta"}},
       {},
       {},
       {},
       {"Renamed : "}},
      {"python rewrote the archive; the sources' folder renamed and the row with it, beside an empty row "
       "(incremental)",
       1,
       false,
       {"old/docs", "e/docs"},
       {{"old/docs/a.txt", "alpha"}, {"old/docs/b.txt", "beta"}, {"new/x", ""}},
       {{nullptr, TRunOutcome::Failed},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           fs::rename(root / "old/docs", root / "new/docs");
         },
         TRunOutcome::Failed,
         {"new/docs", "e/docs"}}},
       {{"docs/a.txt", "alpha"}, {"docs/b.txt", "beta"}},
       {"ERROR #25192 : File not found : <root>/e/docs/*.* (no file matches it)"},
       {},
       {},
       {"Renamed : "}},
      {"python rewrote the archive; the sources' folder renamed and the row with it, beside a blank row "
       "(incremental)",
       1,
       false,
       {"old/docs", ""},
       {{"old/docs/a.txt", "alpha"}, {"old/docs/b.txt", "beta"}, {"new/x", ""}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           fs::rename(root / "old/docs", root / "new/docs");
           WriteFileText(root / "new/docs/a.txt", "alpha, changed");
         },
         TRunOutcome::Done,
         {"new/docs", ""}}},
       {{"docs/a.txt", "alpha, changed"}, {"docs/b.txt", "beta"}},
       {},
       {},
       {},
       {"Renamed : "}},

      // A file takes the name of a gone file's entry that a row which matches nothing kept: the entry
      // gives the name up and leaves (no name twice).
      {"a file takes the name of the entry a row that matches nothing kept (full, relative)",
       0,
       true,
       {"a", "b"},
       {{"a/x.txt", "A's x"}, {"b/y.txt", "B's y"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path&) {
           Remove(root / "a/x.txt");
           WriteFileText(root / "b/x.txt", "B's x");
         },
         TRunOutcome::Failed}},
       {{"x.txt", "B's x"}, {"y.txt", "B's y"}},
       {"ERROR #25192 : File not found : <root>/a/*.* (no file matches it)"}},
      // Another tool rewrote the archive without our records, and the rows changed: an entry whose name
      // now reads as another file's may be the copy of a file the run cannot read.
      {"python rewrote the archive; the row widened; the file of an entry's old name is locked "
       "(incremental, relative)",
       1,
       true,
       {"v/docs"},
       {{"v/docs/a.txt", "precious"}, {"v/b.txt", "vb"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           ::chmod((root / "v/docs/a.txt").c_str(), 0);
           WriteFileText(root / "v/a.txt", "new a");
         },
         TRunOutcome::Failed,
         {"v"}}},
       {{"a.txt", "new a"}, {"a (2).txt", "precious"}, {"b.txt", "vb"}},
       {"ERROR #25235 : Error opening file : <root>/v/docs/a.txt (Permission denied" + std::string(kKept)}},
      {"python rewrote the archive; the row widened; the folder of an entry's old name is locked "
       "(incremental, relative)",
       1,
       true,
       {"v/docs"},
       {{"v/docs/a.txt", "precious"}, {"v/b.txt", "vb"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           ::chmod((root / "v/docs").c_str(), 0);
           WriteFileText(root / "v/a.txt", "new a");
         },
         TRunOutcome::Failed,
         {"v"}}},
       {{"a.txt", "new a"}, {"a (2).txt", "precious"}, {"b.txt", "vb"}},
       {"ERROR #25235 : Error opening file : <root>/v/docs/ (Permission denied)"}},
      // An entry without a record that reads as a changed file of this run may still be the last copy
      // of a file where the run cannot read: the file takes its own name, the entry stays beside it.
      {"python rewrote the archive; a row of a folder that is not there added; a file changed "
       "(incremental)",
       1,
       false,
       {"u"},
       {{"u/docs/a.txt", "alpha"}, {"u/b.txt", "beta"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           WriteFileText(root / "u/docs/a.txt", "alpha, changed");
         },
         TRunOutcome::Failed,
         {"u", "w"}}},
       {{"u/docs/a.txt", "alpha, changed"}, {"u/docs/a (2).txt", "alpha"}, {"u/b.txt", "beta"}},
       {"ERROR #25235 : Error opening file : <root>/w/ (No such file or directory)"},
       {},
       {},
       {"Renamed : "}},
      {"python rewrote the archive; a row below the folder that is not there added; a file changed "
       "(incremental, relative)",
       1,
       true,
       {"u"},
       {{"u/docs/a.txt", "alpha"}, {"u/b.txt", "beta"}},
       {{nullptr, TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           WriteFileText(root / "u/docs/a.txt", "alpha, changed");
         },
         TRunOutcome::Failed,
         {"u", "u/papers/*.txt"}}},
       {{"docs/a.txt", "alpha, changed"}, {"docs/a (2).txt", "alpha"}, {"b.txt", "beta"}},
       {"ERROR #25235 : Error opening file : <root>/u/papers/ (No such file or directory" +
        std::string(kKept)},
       {},
       {},
       {"Renamed : "}},
      // So does an entry whose recorded source no row leads to now (it may lie where the run cannot read).
      {"the rows moved to another folder and one of a folder that is not there (incremental)",
       1,
       false,
       {"v/docs"},
       {{"v/docs/a.txt", "v's a"}, {"u/docs/a.txt", "u's a"}},
       {{nullptr, TRunOutcome::Done}, {nullptr, TRunOutcome::Failed, {"u/docs", "u/papers"}}},
       {{"docs/a.txt", "u's a"}, {"docs/a (2).txt", "v's a"}},
       {"ERROR #25235 : Error opening file : <root>/u/papers/ (No such file or directory)"},
       {},
       {},
       {"Renamed : "}},

      // A row's folder with "..", "." or "//" in it stores the names of the folder it stands for.
      {"a row's folder through a folder and back, a dot and a doubled slash (full)",
       0,
       false,
       {"src/sub/../*.*", "dot/./*.*", "two//*.*"},
       {{"src/a.txt", "alpha"}, {"src/sub/b.txt", "beta"}, {"dot/c.txt", "gamma"}, {"two/d.txt", "delta"}},
       {{nullptr, TRunOutcome::Done}},
       {{"src/a.txt", "alpha"}, {"src/sub/b.txt", "beta"}, {"dot/c.txt", "gamma"}, {"two/d.txt", "delta"}}},
      {"a row's folder through a folder and back, a dot and a doubled slash (incremental, relative)",
       1,
       true,
       {"src/sub/../*.*", "dot/./*.*", "two//*.*"},
       {{"src/a.txt", "alpha"}, {"dot/c.txt", "gamma"}, {"two/d.txt", "delta"}},
       {{nullptr, TRunOutcome::Done}, {nullptr, TRunOutcome::Done}},
       {{"a.txt", "alpha"}, {"c.txt", "gamma"}, {"d.txt", "delta"}}},

      // Another tool rewrote the archive without our records, and one row's folder is gone: of two
      // files of one name, length and time, the run cannot say which entry holds the gone one's copy.
      {"python rewrote the archive; one of two files of one name, length and time is gone (full)",
       0,
       false,
       {"a/docs", "b/docs"},
       {{"a/docs/report.txt", "A's report"}, {"b/docs/report.txt", "B's report"}},
       {{[](const fs::path& root, const fs::path&) {
           for (const char* r : {"a/docs/report.txt", "b/docs/report.txt"})
             RunBench::SetTime(root / r, 1262304000);
         },
         TRunOutcome::Done},
        {[](const fs::path& root, const fs::path& zip) {
           RewriteWithoutRecords(zip);
           fs::rename(root / "a/docs", root / "a/moved");
         },
         TRunOutcome::Failed}},
       {{"docs/report.txt", "B's report"}, {"docs/report (2).txt", "B's report"}},
       {"ERROR #25235 : Error opening file : <root>/a/docs/ (No such file or directory" + std::string(kKept)},
       {},
       {{"docs/report.txt", "A's report"}, {"docs/report (2).txt", "B's report"}}},
  };
  EXPECT_EQ(RunOwnerCases(cases), "");
}

}  // namespace
