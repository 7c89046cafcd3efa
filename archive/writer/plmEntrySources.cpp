#include "writer/plmEntrySources.h"

#include <algorithm>
#include <unordered_set>

#include "format/plmRecordsExtra.h"

namespace plm {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::optional<TInternalMask> RowMask(const std::string& text) {
  try {
    return TInternalMask(text.empty() ? std::string_view("*") : std::string_view(text));
  } catch (const EInvalidMask&) {
  }
  try {
    return TInternalMask(LiteralMask(text));
  } catch (const EInvalidMask&) {
    return std::nullopt;
  }
}

// The forms of a name with one of its numbered parts taken out: "x (3).txt" may be the third file
// whose plain name is "x.txt", "x (2)/in.txt" a file of a folder "x" numbered in a clash.
void UnnumberedForms(const std::string& name, std::vector<std::string>& forms) {
  forms.clear();
  for (size_t at = name.find(" ("); at != std::string::npos; at = name.find(" (", at + 1)) {
    const size_t close = name.find(')', at + 2);
    if (close == std::string::npos) break;
    std::string form = name.substr(0, at) + name.substr(close + 1);
    if (IsNumberedForm(name, form)) forms.push_back(std::move(form));
  }
}

// The name and the forms of it with a numbered part taken out.
void AllForms(const std::string& name, std::vector<std::string>& forms) {
  if (name.find(" (") != std::string::npos)
    UnnumberedForms(name, forms);
  else
    forms.clear();
  forms.insert(forms.begin(), name);
}

// The last folder of a folder path ("docs/" of "/r/docs/"); empty for the root.
std::string LastFolder(const std::string& folder) {
  const std::string core =
      folder.empty() || folder.back() != '/' ? folder : folder.substr(0, folder.size() - 1);
  const size_t slash = core.rfind('/');
  const std::string last = slash == std::string::npos ? core : core.substr(slash + 1);
  return last.empty() ? std::string() : last + "/";
}

}  // namespace

void TEntrySources::TScanned::Sort() {
  std::sort(found_.begin(), found_.end());
  repeated_.clear();
  for (size_t i = 1; i < found_.size(); ++i)
    if (found_[i] == found_[i - 1] && (repeated_.empty() || repeated_.back() != found_[i]))
      repeated_.push_back(found_[i]);
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
  std::sort(names_.begin(), names_.end());
}

bool TEntrySources::TScanned::HasFound(uint64_t tag) const {
  return std::binary_search(found_.begin(), found_.end(), tag);
}

bool TEntrySources::TScanned::Repeated(uint64_t tag) const {
  return std::binary_search(repeated_.begin(), repeated_.end(), tag);
}

bool TEntrySources::TScanned::HasName(uint64_t tag, std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(), std::make_pair(tag, SourceTag(name)));
}

void TEntrySources::Clear() {
  list_ = nullptr;
  rules_.clear();
  bases_.clear();
  keeps_.clear();
  unread_.clear();
  unmatched_.clear();
  recorded_.clear();
  sourcePaths_.clear();
  formers_.clear();
  presumed_.clear();
  entries_.clear();
  anyShared_ = unsureOfUnread_ = false;
  paths_.clear();
  pathsBuilt_ = false;
}

void TEntrySources::Begin(const TCompressHeaderObj& list) {
  Clear();
  list_ = &list;
  entries_.resize(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) {
    const uint64_t tag = ReadSourceTag(list.GetFileInfo(i).OldExtra);
    entries_[static_cast<size_t>(i)].Owner.Tag = tag;
    if (tag != 0) recorded_.emplace_back(tag, i);
  }
  std::sort(recorded_.begin(), recorded_.end());
}

bool TEntrySources::RowTakes(const TRowRule& rule, std::string_view below) const {
  if (below.empty() || !rule.Mask) return false;
  const bool folder = below.back() == '/';
  const std::string_view core = folder ? below.substr(0, below.size() - 1) : below;
  const size_t slash = core.rfind('/');
  if (!recurse_ && slash != std::string_view::npos) return false;
  // A folder entry is taken as the walk reaches it, a file also by the mask.
  return folder || rule.TakesAll ||
         rule.Mask->Matches(slash == std::string_view::npos ? core : core.substr(slash + 1));
}

bool TEntrySources::RowTakesPath(const TRowRule& rule, const std::string& path) const {
  return !rule.Real.empty() && StartsWith(path, rule.Real) &&
         RowTakes(rule, std::string_view(path).substr(rule.Real.size()));
}

void TEntrySources::Candidates(const std::string& name, std::vector<std::string>& forms,
                               std::vector<TCandidate>& out) const {
  out.clear();
  forms.clear();
  if (name.find(" (") != std::string::npos) UnnumberedForms(name, forms);
  for (size_t r = 0; r < rules_.size(); ++r) {
    const TRowRule& rule = rules_[r];
    if (!rule.Invertible) {
      const size_t slash = name.find_last_of('/', name.size() < 2 ? 0 : name.size() - 2);
      if (RowTakes(rule, slash == std::string::npos ? name : std::string_view(name).substr(slash + 1)))
        out.push_back({r, {}});
      continue;
    }
    for (size_t f = 0; f <= forms.size(); ++f) {
      const std::string_view form = f == 0 ? std::string_view(name) : std::string_view(forms[f - 1]);
      if (!StartsWith(form, rule.Prefix)) continue;
      const std::string_view below = form.substr(rule.Prefix.size());
      if (RowTakes(rule, below)) out.push_back({r, below});
    }
  }
}

std::string TEntrySources::Resolve(const std::string& name, uint64_t tag,
                                   std::vector<std::string>& forms) const {
  AllForms(name, forms);
  for (const std::string& form : forms) {
    // The row's folder as its stored name keeps it (typed through a link, its name is the link's).
    for (const auto& [keep, real] : keeps_)
      if (StartsWith(form, keep) && SourceTag(real, std::string_view(form).substr(keep.size())) == tag)
        return real + form.substr(keep.size());
    // The name below a row's folder or a folder above it, as the relative namings make it.
    for (const std::string& base : bases_)
      if (SourceTag(base, form) == tag) return base + form;
    for (const TRowRule& rule : rules_)
      if (rule.Invertible && StartsWith(form, rule.Prefix) &&
          SourceTag(rule.Real, std::string_view(form).substr(rule.Prefix.size())) == tag)
        return rule.Real + form.substr(rule.Prefix.size());
  }
  return {};
}

bool TEntrySources::OfUnmatchedRow(const std::string& path) const {
  for (const int row : unmatched_)
    if (RowTakesPath(rules_[static_cast<size_t>(row)], path)) return true;
  return false;
}

void TEntrySources::Yield(TEntry& entry, bool made) const {
  entry.Owner.Yields = true;
  entry.Named = !fresh_ || made;
}

bool TEntrySources::InUnread(const std::string& path) const {
  for (const std::string& u : unread_) {
    if (path == u || (!u.empty() && u.back() == '/' && StartsWith(path, u))) return true;
    if (path.size() > u.size() && path[u.size()] == '/' && StartsWith(path, u)) return true;
  }
  return false;
}

void TEntrySources::BuildRules(const TSourceLines& rows, const TNaming& naming) {
  std::unordered_set<std::string> bases, keeps;
  for (const TSourceLines::TLine& row : rows.Lines()) {
    TRowRule rule;
    rule.Folder = row.Folder;
    rule.Real = row.Real;
    rule.Mask = RowMask(row.Mask);
    rule.TakesAll = row.Mask.empty() || row.Mask == "*" || row.Mask == "*.*";
    rule.Group = rules_.size();
    for (const TRowRule& other : rules_)
      if (other.Real == rule.Real) {
        rule.Group = other.Group;
        break;
      }
    // The stored name of a file right in the folder, whose name is a marker no path holds.
    const std::string marker = "\x01";
    rule.Prefix =
        StoredName(naming.Mode, row.Folder + marker, row.Folder, naming.DefaultDir, naming.ExplorerBase);
    rule.Invertible = naming.Mode != sdNone && !row.Folder.empty() && rule.Prefix.size() >= marker.size() &&
                      rule.Prefix.compare(rule.Prefix.size() - marker.size(), marker.size(), marker) == 0;
    if (rule.Invertible) rule.Prefix.resize(rule.Prefix.size() - marker.size());
    if (!rule.Real.empty() && rule.Real[0] == '/') {
      for (std::string base = rule.Real;;) {
        if (bases.insert(base).second) bases_.push_back(base);
        if (base == "/") break;
        base.resize(base.rfind('/', base.size() - 2) + 1);
      }
      const std::string keep = LastFolder(rule.Folder);
      if (!keep.empty() && keeps.insert(keep + '\n' + rule.Real).second) keeps_.emplace_back(keep, rule.Real);
    }
    rules_.push_back(std::move(rule));
  }
}

void TEntrySources::ReadRecorded(int index, TEntry& entry, const TScanned& scanned,
                                 std::vector<std::string>& forms) {
  const std::string& name = list_->Name(index);
  const uint64_t tag = entry.Owner.Tag;
  if (scanned.HasFound(tag)) {
    // Its file is there: the entry is its copy, under one of the names its rows give it (or a
    // numbered form of one); under another it is an old name of the file, which it yields.
    entry.Status = TStatus::Found;
    entry.Named = true;
    bool current = scanned.HasName(tag, name);
    if (!current && name.find(" (") != std::string::npos) {
      UnnumberedForms(name, forms);
      for (const std::string& form : forms) current = current || scanned.HasName(tag, form);
    }
    if (!current) {
      Yield(entry, false);
      formers_.insert(tag);
    }
    return;
  }
  const std::string path = Resolve(name, tag, forms);
  if (!path.empty()) sourcePaths_[index] = path;
  if (!path.empty() && InUnread(path)) {
    entry.Status = TStatus::Unread;
    entry.Named = true;
  } else if (!path.empty()) {
    // Gone, or moved where no row takes it now: then it may be a file the run could not read under the
    // path it has now (its folder renamed, and the row with it).
    bool taken = false;
    for (const TRowRule& rule : rules_) taken = taken || RowTakesPath(rule, path);
    entry.Status = taken ? TStatus::Gone : TStatus::Away;
    unsureOfUnread_ = unsureOfUnread_ || (!taken && !unread_.empty());
    Yield(entry, OfUnmatchedRow(path));
  } else if (!unread_.empty()) {
    // Made from a path none of the run's folders leads to: it may lie where the run could not read.
    // An update keeps it, and its name; a fresh archive cannot vouch for what it keeps, and the old
    // archive stays beside it (UnsureOfUnread).
    entry.Status = TStatus::Unknown;
    entry.Named = !fresh_;
    unsureOfUnread_ = true;
    // A file of this run given its name takes it: this entry is another file's, kept beside.
    if (!fresh_) entry.Owner.Beside = TEntryOwner::AnySource;
  } else {
    entry.Status = TStatus::Unknown;
    Yield(entry, false);
  }
}

void TEntrySources::ReadUnrecorded(int index, TEntry& entry, const TScanned& scanned,
                                   std::vector<std::string>& forms, std::vector<TCandidate>& candidates) {
  Candidates(list_->Name(index), forms, candidates);
  // The paths its name stands for where a file is, where the run could not read, or in a row that
  // took in no file (which keeps what it made).
  std::vector<std::string> remaining;
  bool unread = false, ofUnmatched = false;
  size_t there = 0;
  uint64_t thereTag = 0;
  for (const TCandidate& c : candidates) {
    if (c.Below.empty()) continue;
    std::string path = rules_[c.Row].Real + std::string(c.Below);
    const uint64_t tag = SourceTag(path);
    const bool found = scanned.HasFound(tag);
    const bool inUnread = !found && InUnread(path);
    const bool unmatched =
        std::find(unmatched_.begin(), unmatched_.end(), static_cast<int>(c.Row)) != unmatched_.end();
    if ((found || inUnread || unmatched) &&
        std::find(remaining.begin(), remaining.end(), path) == remaining.end()) {
      unread = unread || inUnread;
      ofUnmatched = ofUnmatched || (unmatched && !found);
      if (found) {
        ++there;
        thereTag = tag;
      }
      remaining.push_back(std::move(path));
    }
  }
  entry.Status = unread ? TStatus::Unread : remaining.empty() ? TStatus::Gone : TStatus::Found;
  entry.Named = true;
  if (remaining.size() == 1 && !unread && !unread_.empty()) {
    // The one file its name reads as is there, but it may be the copy of a file where the run could
    // not read, under the naming or the rows of an earlier run: an update keeps it for a file that is
    // unchanged since it was written; a fresh archive cannot vouch for dropping it.
    unsureOfUnread_ = true;
    if (!fresh_) {
      entry.Owner.Shared = true;
      anyShared_ = true;
    }
  }
  if (remaining.size() == 1 && !entry.Owner.Shared) {
    entry.Owner.Presumed = SourceTag(remaining.front());
    sourcePaths_[index] = remaining.front();
    presumed_[entry.Owner.Presumed].push_back(index);
  } else if (remaining.size() > 1 || entry.Owner.Shared) {
    entry.Owner.Shared = true;
    anyShared_ = true;
    unsureOfUnread_ = unsureOfUnread_ || unread;
    // It reads as one file of this run, and else only as a file where the run could not read (under
    // this naming or another): that file takes its name, and the entry, which may be the other's last
    // copy, stays beside it. (A row that took in no file keeps what it could have made, name and all.)
    if (there == 1 && !ofUnmatched) entry.Owner.Beside = thereTag;
  } else if (!unread_.empty()) {
    // No path of the run's naming is its source: it may be the copy of a file where the run could not
    // read, under another naming. It stays, and goes only to a file unchanged since it was written.
    entry.Owner.Shared = true;
    anyShared_ = true;
    unsureOfUnread_ = true;
  } else {
    Yield(entry, false);
  }
}

void TEntrySources::Build(const TSourceLines& rows, bool recurse, const TNaming& naming, TScanned& scanned) {
  if (list_ == nullptr) return;
  recurse_ = recurse;
  scanned.Sort();
  unread_ = scanned.Unread;
  unmatched_ = scanned.Unmatched;
  fresh_ = scanned.Fresh;
  BuildRules(rows, naming);
  std::vector<std::string> forms;
  std::vector<TCandidate> candidates;
  for (int i = 0; i < list_->Count(); ++i) {
    TEntry& entry = entries_[static_cast<size_t>(i)];
    if (entry.Owner.Tag != 0)
      ReadRecorded(i, entry, scanned, forms);
    else
      ReadUnrecorded(i, entry, scanned, forms, candidates);
  }
}

// The paths are made from the names as they stand when first asked for: the run renames only
// entries whose files it found, which lie in no folder it could not read.
void TEntrySources::BuildPaths() const {
  pathsBuilt_ = true;
  if (list_ == nullptr) return;
  std::vector<std::string> forms;
  std::vector<TCandidate> candidates;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const int index = static_cast<int>(i);
    const TEntry& entry = entries_[i];
    if (entry.Owner.Tag != 0) {
      if (!PathOf(index).empty()) paths_.emplace_back(PathOf(index), index);
      continue;
    }
    Candidates(list_->Name(index), forms, candidates);
    for (const TCandidate& c : candidates)
      if (!c.Below.empty()) paths_.emplace_back(rules_[c.Row].Real + std::string(c.Below), index);
  }
  std::sort(paths_.begin(), paths_.end());
  paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

bool TEntrySources::Recorded(uint64_t tag) const {
  const auto it = std::lower_bound(recorded_.begin(), recorded_.end(), std::make_pair(tag, -1));
  return it != recorded_.end() && it->first == tag;
}

const std::string& TEntrySources::PathOf(int index) const {
  static const std::string none;
  const auto it = sourcePaths_.find(index);
  return it == sourcePaths_.end() ? none : it->second;
}

const TEntryOwner& TEntrySources::Owner(int index) const {
  static const TEntryOwner none;
  return index >= 0 && static_cast<size_t>(index) < entries_.size()
             ? entries_[static_cast<size_t>(index)].Owner
             : none;
}

bool TEntrySources::Named(int index) const {
  return index >= 0 && static_cast<size_t>(index) < entries_.size() &&
         entries_[static_cast<size_t>(index)].Named;
}

std::vector<int> TEntrySources::Under(const std::string& realPath) const {
  std::vector<int> found;
  if (realPath.empty()) return found;
  if (!pathsBuilt_) BuildPaths();
  const bool folder = realPath.back() == '/';
  const auto take = [&](const std::string& prefix, bool exact) {
    for (auto it = std::lower_bound(paths_.begin(), paths_.end(), std::make_pair(prefix, -1));
         it != paths_.end() && StartsWith(it->first, prefix) && (!exact || it->first == prefix); ++it)
      found.push_back(it->second);
  };
  if (!folder) take(realPath, true);
  take(folder ? realPath : realPath + '/', false);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<int> TEntrySources::OfSource(uint64_t tag) const {
  std::vector<int> found;
  for (auto it = std::lower_bound(recorded_.begin(), recorded_.end(), std::make_pair(tag, -1));
       it != recorded_.end() && it->first == tag; ++it)
    found.push_back(it->second);
  if (const auto it = presumed_.find(tag); it != presumed_.end())
    found.insert(found.end(), it->second.begin(), it->second.end());
  return found;
}

bool TEntrySources::MadeByRow(int index, int row) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size() || row < 0 ||
      static_cast<size_t>(row) >= rules_.size())
    return false;
  const TEntry& entry = entries_[static_cast<size_t>(index)];
  if (entry.Owner.Tag != 0)
    return !PathOf(index).empty() && RowTakesPath(rules_[static_cast<size_t>(row)], PathOf(index));
  std::vector<std::string> forms;
  std::vector<TCandidate> candidates;
  Candidates(list_->Name(index), forms, candidates);
  for (const TCandidate& c : candidates)
    if (c.Row == static_cast<size_t>(row)) return true;
  return false;
}

std::vector<int> TEntrySources::NamedLike(const std::string& realPath) const {
  std::vector<int> found;
  std::vector<std::string> forms;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].Owner.Tag != 0) continue;
    AllForms(list_->Name(static_cast<int>(i)), forms);
    for (const std::string& form : forms)
      if (realPath.size() > form.size() && realPath[realPath.size() - form.size() - 1] == '/' &&
          realPath.compare(realPath.size() - form.size(), form.size(), form) == 0) {
        found.push_back(static_cast<int>(i));
        break;
      }
  }
  return found;
}

std::vector<int> TEntrySources::PossibleCopies(uint64_t tag) const {
  std::vector<int> copies;
  if (Recorded(tag) || presumed_.count(tag) != 0) return copies;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TEntry& entry = entries_[i];
    const bool unrecorded = entry.Owner.Tag == 0 && entry.Owner.Presumed == 0;
    const bool elsewhere =
        entry.Status == TStatus::Gone || entry.Status == TStatus::Away || entry.Status == TStatus::Unknown;
    if (unrecorded || (entry.Owner.Tag != 0 && elsewhere)) copies.push_back(static_cast<int>(i));
  }
  return copies;
}

}  // namespace plm
