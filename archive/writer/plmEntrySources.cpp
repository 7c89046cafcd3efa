#include "writer/plmEntrySources.h"

#include <algorithm>
#include <optional>

#include "format/plmRecordsExtra.h"
#include "fs/plmMasks.h"

namespace plm {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// One row as the rules read names back: its folder, the stored name of that folder, and its mask.
struct TRowRule {
  std::string Folder;  // with a trailing "/"
  std::string Prefix;  // the stored name of the folder
  bool Invertible =
      false;  // a name is Prefix + the path below Folder (not so when only the file name is kept)
  std::optional<TInternalMask> Mask;
  size_t Group = 0;  // the first row of the same folder: rows of one folder make the same paths
};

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

std::vector<TRowRule> RowRules(const std::vector<TSourceLines::TLine>& rows,
                               const TEntrySources::TNaming& naming) {
  std::vector<TRowRule> rules;
  for (const TSourceLines::TLine& row : rows) {
    TRowRule rule;
    rule.Folder = row.Folder;
    rule.Mask = RowMask(row.Mask);
    rule.Group = rules.size();
    for (size_t r = 0; r < rules.size(); ++r)
      if (rules[r].Folder == rule.Folder) {
        rule.Group = rules[r].Group;
        break;
      }
    // The stored name of a file right in the folder, whose name is a marker no path holds.
    const std::string marker = "\x01";
    rule.Prefix =
        StoredName(naming.Mode, row.Folder + marker, row.Folder, naming.DefaultDir, naming.ExplorerBase);
    rule.Invertible = naming.Mode != sdNone && !row.Folder.empty() && rule.Prefix.size() >= marker.size() &&
                      rule.Prefix.compare(rule.Prefix.size() - marker.size(), marker.size(), marker) == 0;
    if (rule.Invertible) rule.Prefix.resize(rule.Prefix.size() - marker.size());
    rules.push_back(std::move(rule));
  }
  return rules;
}

// The row takes the path below its folder: a folder entry as the walk reaches it, a file also by
// its mask.
bool RowTakes(const TRowRule& rule, const std::string& below, bool recurse) {
  if (below.empty() || !rule.Mask) return false;
  const bool folder = below.back() == '/';
  const std::string core = folder ? below.substr(0, below.size() - 1) : below;
  const size_t slash = core.rfind('/');
  if (!recurse && slash != std::string::npos) return false;
  return folder || rule.Mask->Matches(slash == std::string::npos ? core : core.substr(slash + 1));
}

// The forms of a name with one of its numbered parts taken out: "x (3).txt" may be the third file
// whose plain name is "x.txt", "x (2)/in.txt" a file of a folder "x" numbered in a clash.
std::vector<std::string> UnnumberedForms(const std::string& name) {
  std::vector<std::string> forms;
  for (size_t at = name.find(" ("); at != std::string::npos; at = name.find(" (", at + 1)) {
    const size_t close = name.find(')', at + 2);
    if (close == std::string::npos) break;
    const std::string form = name.substr(0, at) + name.substr(close + 1);
    if (IsNumberedForm(name, form)) forms.push_back(form);
  }
  return forms;
}

}  // namespace

void TEntrySources::Clear() {
  owners_.clear();
  rows_.clear();
  paths_.clear();
}

void TEntrySources::Build(const TCompressHeaderObj& list, const std::vector<TSourceLines::TLine>& rows,
                          bool recurse, const TNaming& naming) {
  Clear();
  const std::vector<TRowRule> rules = RowRules(rows, naming);
  owners_.resize(static_cast<size_t>(list.Count()));
  rows_.resize(owners_.size());
  struct TCandidate {
    size_t Row;
    std::string Path;  // empty where the name cannot be read back (only the file name is stored)
  };
  std::vector<TCandidate> candidates;
  for (int i = 0; i < list.Count(); ++i) {
    TEntryOwner& owner = owners_[static_cast<size_t>(i)];
    std::vector<int>& madeBy = rows_[static_cast<size_t>(i)];
    const std::string& name = list.Name(i);
    owner.Tag = ReadSourceTag(list.GetFileInfo(i).OldExtra);
    candidates.clear();
    for (size_t r = 0; r < rules.size(); ++r) {
      const TRowRule& rule = rules[r];
      if (!rule.Invertible) {
        const size_t slash = name.find_last_of('/', name.size() < 2 ? 0 : name.size() - 2);
        if (RowTakes(rule, slash == std::string::npos ? name : name.substr(slash + 1), true))
          candidates.push_back({r, {}});
        continue;
      }
      if (!StartsWith(name, rule.Prefix)) continue;
      const std::string below = name.substr(rule.Prefix.size());
      if (RowTakes(rule, below, recurse)) candidates.push_back({r, rule.Folder + below});
      for (const std::string& form : UnnumberedForms(below))
        if (RowTakes(rule, form, recurse)) candidates.push_back({r, rule.Folder + form});
    }

    if (owner.Tag != 0) {
      const auto known = std::find_if(candidates.begin(), candidates.end(), [&](const TCandidate& c) {
        return !c.Path.empty() && SourceTag(c.Path) == owner.Tag;
      });
      if (known != candidates.end()) {
        const std::string path = known->Path;
        paths_.emplace_back(path, i);
        for (size_t r = 0; r < rules.size(); ++r)
          if (StartsWith(path, rules[r].Folder) &&
              RowTakes(rules[r], path.substr(rules[r].Folder.size()), recurse))
            madeBy.push_back(static_cast<int>(r));
      } else {
        // A name that cannot be read back: the rows that could have made it.
        for (const TCandidate& c : candidates)
          if (c.Path.empty()) madeBy.push_back(static_cast<int>(c.Row));
      }
    } else {
      std::vector<size_t> groups;
      for (const TCandidate& c : candidates) {
        if (std::find(groups.begin(), groups.end(), rules[c.Row].Group) == groups.end())
          groups.push_back(rules[c.Row].Group);
        if (std::find(madeBy.begin(), madeBy.end(), static_cast<int>(c.Row)) == madeBy.end())
          madeBy.push_back(static_cast<int>(c.Row));
        if (!c.Path.empty()) paths_.emplace_back(c.Path, i);
      }
      owner.Shared = groups.size() > 1;
      if (groups.size() == 1 && !candidates.front().Path.empty())
        owner.Presumed = SourceTag(candidates.front().Path);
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
  const bool folder = path.back() == '/';
  const std::string below = folder ? path : path + '/';
  const auto take = [&](const std::string& prefix, bool exact) {
    for (auto it = std::lower_bound(paths_.begin(), paths_.end(), std::make_pair(prefix, -1));
         it != paths_.end() && StartsWith(it->first, prefix) && (!exact || it->first == prefix); ++it)
      found.push_back(it->second);
  };
  if (!folder) take(path, true);
  take(below, false);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool TEntrySources::MadeByRow(int index, int row) const {
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return false;
  const std::vector<int>& rows = rows_[static_cast<size_t>(index)];
  return std::find(rows.begin(), rows.end(), row) != rows.end();
}

}  // namespace plm
