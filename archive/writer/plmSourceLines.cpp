#include "writer/plmSourceLines.h"

#include <sys/stat.h>

#include "base/plmPaths.h"
#include "fs/plmMasks.h"

namespace plm {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool MaskTakes(const std::string& name, const std::string& mask) {
  try {
    return MatchesMaskText(name, mask.empty() ? std::string_view("*") : std::string_view(mask));
  } catch (const EInvalidMask&) {
    return false;
  }
}

}  // namespace

void TSourceLines::Start(const std::vector<std::string>& lines, bool recurse) {
  lines_.clear();
  recurse_ = recurse;
  for (const std::string& text : lines) {
    TLine line;
    line.Text = text;
    line.Folder = ExtractFilePath(text);
    line.Mask = text.substr(line.Folder.size());
    struct stat st {};
    // A relative line, a blank one, and a line that names an entry that is there are matched.
    line.Matched = line.Folder.empty() || text.find_first_not_of(" \t\r\n") == std::string::npos ||
                   ::lstat(text.c_str(), &st) == 0;
    if (!line.Matched) ++open_;
    lines_.push_back(std::move(line));
  }
}

void TSourceLines::FileFound(const std::string& folder, const std::string& name) {
  if (open_ == 0) return;
  for (TLine& line : lines_) {
    if (line.Matched || !StartsWith(folder, line.Folder) || (!recurse_ && folder != line.Folder)) continue;
    if (MaskTakes(name, line.Mask)) {
      line.Matched = true;
      --open_;
    }
  }
}

void TSourceLines::Skipped(const std::string& path, TScanSkip why) {
  if (open_ == 0) return;
  if (why == TScanSkip::UnreadableFolder || why == TScanSkip::InvalidMask) {
    for (TLine& line : lines_) {
      if (!line.Matched &&
          (line.Text == path || StartsWith(line.Folder, path) || StartsWith(path, line.Folder))) {
        line.Matched = true;
        --open_;
      }
    }
    return;
  }
  const std::string folder = ExtractFilePath(path);
  FileFound(folder, path.substr(folder.size()));
}

std::vector<int> TSourceLines::Unmatched() const {
  std::vector<int> result;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (!lines_[i].Matched) result.push_back(static_cast<int>(i));
  return result;
}

}  // namespace plm
