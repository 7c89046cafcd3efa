#include "writer/plmEntrySources.h"

#include <algorithm>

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

}  // namespace

void TEntrySources::Clear() {
  list_ = nullptr;
  rules_.clear();
  owners_.clear();
  anyShared_ = false;
  rowStart_.clear();
  rowList_.clear();
  paths_.clear();
  pathsBuilt_ = false;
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

const TEntrySources::TCandidate* TEntrySources::Recorded(uint64_t tag,
                                                         const std::vector<TCandidate>& candidates) const {
  for (const TCandidate& c : candidates)
    if (!c.Below.empty() && SourceTag(rules_[c.Row].Folder, c.Below) == tag) return &c;
  return nullptr;
}

void TEntrySources::Build(const TCompressHeaderObj& list, const std::vector<TSourceLines::TLine>& rows,
                          bool recurse, const TNaming& naming) {
  Clear();
  list_ = &list;
  recurse_ = recurse;
  for (const TSourceLines::TLine& row : rows) {
    TRowRule rule;
    rule.Folder = row.Folder;
    rule.Mask = RowMask(row.Mask);
    rule.TakesAll = row.Mask.empty() || row.Mask == "*" || row.Mask == "*.*";
    rule.Group = rules_.size();
    for (const TRowRule& other : rules_)
      if (other.Folder == rule.Folder) {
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
    rules_.push_back(std::move(rule));
  }

  owners_.resize(static_cast<size_t>(list.Count()));
  rowStart_.reserve(owners_.size() + 1);
  rowStart_.push_back(0);
  std::vector<std::string> forms;
  std::vector<TCandidate> candidates;
  std::vector<size_t> groups;
  const auto addRow = [&](size_t r, size_t from) {
    if (std::find(rowList_.begin() + static_cast<std::ptrdiff_t>(from), rowList_.end(),
                  static_cast<int>(r)) == rowList_.end())
      rowList_.push_back(static_cast<int>(r));
  };
  for (int i = 0; i < list.Count(); ++i) {
    TEntryOwner& owner = owners_[static_cast<size_t>(i)];
    const size_t from = rowList_.size();
    owner.Tag = ReadSourceTag(list.GetFileInfo(i).OldExtra);
    Candidates(list.Name(i), forms, candidates);
    if (owner.Tag != 0) {
      if (const TCandidate* known = Recorded(owner.Tag, candidates)) {
        // Every row that takes its path made it (rows may lie one inside another).
        const std::string_view folder = rules_[known->Row].Folder, below = known->Below;
        for (size_t r = 0; r < rules_.size(); ++r) {
          const std::string& other = rules_[r].Folder;
          bool takes = false;
          if (other == folder) {
            takes = RowTakes(rules_[r], below);
          } else if (StartsWith(folder, other)) {
            takes = RowTakes(rules_[r], std::string(folder.substr(other.size())) + std::string(below));
          } else if (StartsWith(other, folder) &&
                     StartsWith(below, std::string_view(other).substr(folder.size()))) {
            takes = RowTakes(rules_[r], below.substr(other.size() - folder.size()));
          }
          if (takes) addRow(r, from);
        }
      } else {
        // A name that cannot be read back: the rows that could have made it.
        for (const TCandidate& c : candidates)
          if (c.Below.empty()) addRow(c.Row, from);
      }
    } else {
      groups.clear();
      for (const TCandidate& c : candidates) {
        if (std::find(groups.begin(), groups.end(), rules_[c.Row].Group) == groups.end())
          groups.push_back(rules_[c.Row].Group);
        addRow(c.Row, from);
      }
      owner.Shared = groups.size() > 1;
      anyShared_ = anyShared_ || owner.Shared;
      if (groups.size() == 1 && !candidates.front().Below.empty())
        owner.Presumed = SourceTag(rules_[candidates.front().Row].Folder, candidates.front().Below);
    }
    rowStart_.push_back(static_cast<uint32_t>(rowList_.size()));
  }
}

// The paths are made from the names as they stand when first asked for: the run renames only
// entries whose files it found, which lie in no folder it could not read.
void TEntrySources::BuildPaths() const {
  pathsBuilt_ = true;
  if (list_ == nullptr) return;
  std::vector<std::string> forms;
  std::vector<TCandidate> candidates;
  for (size_t i = 0; i < owners_.size(); ++i) {
    const int index = static_cast<int>(i);
    Candidates(list_->Name(index), forms, candidates);
    const auto add = [&](const TCandidate& c) {
      if (!c.Below.empty()) paths_.emplace_back(rules_[c.Row].Folder + std::string(c.Below), index);
    };
    if (owners_[i].Tag != 0) {
      if (const TCandidate* known = Recorded(owners_[i].Tag, candidates)) add(*known);
    } else {
      for (const TCandidate& c : candidates) add(c);
    }
  }
  std::sort(paths_.begin(), paths_.end());
  paths_.erase(std::unique(paths_.begin(), paths_.end()), paths_.end());
}

const TEntryOwner& TEntrySources::Owner(int index) const {
  static const TEntryOwner none;
  return index >= 0 && static_cast<size_t>(index) < owners_.size() ? owners_[static_cast<size_t>(index)]
                                                                   : none;
}

std::vector<int> TEntrySources::Under(const std::string& path) const {
  std::vector<int> found;
  if (path.empty()) return found;
  if (!pathsBuilt_) BuildPaths();
  const bool folder = path.back() == '/';
  const auto take = [&](const std::string& prefix, bool exact) {
    for (auto it = std::lower_bound(paths_.begin(), paths_.end(), std::make_pair(prefix, -1));
         it != paths_.end() && StartsWith(it->first, prefix) && (!exact || it->first == prefix); ++it)
      found.push_back(it->second);
  };
  if (!folder) take(path, true);
  take(folder ? path : path + '/', false);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool TEntrySources::MadeByRow(int index, int row) const {
  if (index < 0 || static_cast<size_t>(index) + 1 >= rowStart_.size()) return false;
  const auto first = rowList_.begin() + rowStart_[static_cast<size_t>(index)];
  const auto last = rowList_.begin() + rowStart_[static_cast<size_t>(index) + 1];
  return std::find(first, last, row) != last;
}

}  // namespace plm
