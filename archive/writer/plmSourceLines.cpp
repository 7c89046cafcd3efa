/*
 * Tracks which source lines of a run took in a file, and maps the paths the scan hands over to
 * where they really lie. Start splits each line into folder and mask, resolves an absolute folder
 * with RealFolder, and counts the lines still waiting for a file in open_. FileFound and Skipped
 * then mark lines as the scan reports paths, and both return at once when open_ is zero. RealPath
 * and Tag swap the innermost line folder holding a path for its resolved form, and do so only when
 * that folder differs from it. CleanedSourceLine and RealFolder are free helpers on folder text.
 */
#include "writer/plmSourceLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>

#include "base/plmPaths.h"
#include "format/plmRecordsExtra.h"
#include "fs/plmMasks.h"

namespace plm {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// An empty mask takes every name, as "*" does. A mask that MatchesMaskText rejects with
// EInvalidMask takes no name, so the exception never reaches the scan.
bool MaskTakes(const std::string& name, const std::string& mask) {
  try {
    return MatchesMaskText(name, mask.empty() ? std::string_view("*") : std::string_view(mask));
  } catch (const EInvalidMask&) {
    return false;
  }
}

// An absolute folder with its empty and "." parts taken out, and each ".." with the part before it,
// as the system reads it: a ".." after a link leads to the parent of the link's target, so there the
// path so far is resolved first. Ends in "/".
std::string CleanedAbsoluteFolder(const std::string& folder) {
  std::string done;  // without a trailing "/"
  for (size_t at = 0; at < folder.size();) {
    // For the last part find gives npos, so end is clamped to the size and at moves past the end,
    // which stops the loop.
    const size_t end = std::min(folder.find('/', at), folder.size());
    const std::string part = folder.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      done += "/" + part;
      continue;
    }
    struct stat st {};
    // Only a resolved part that is a link is turned into its target before ".." drops a part.
    // RealFolder's trailing "/" is popped so that rfind below removes a real part. Example: for
    // "/a/l/.." with /a/l linking to /x/y, done becomes "/x/y" and then "/x".
    if (!done.empty() && ::lstat(done.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      done = RealFolder(done);
      done.pop_back();
    }
    // A ".." at the root leaves done empty, and "/a" becomes "" because rfind gives 0.
    done.resize(done.empty() ? 0 : done.rfind('/'));
  }
  return done + "/";
}

}  // namespace

std::string CleanedSourceLine(const std::string& line) {
  const std::string folder = ExtractFilePath(line);
  if (folder.empty()) return line;
  // The cleaned folder replaces the typed one, and the mask after it is kept as it stands.
  if (folder[0] == '/') return CleanedAbsoluteFolder(folder) + line.substr(folder.size());
  // A folder relative to the current one stays relative: its parts are cleaned as they stand.
  std::vector<std::string> parts;
  for (size_t at = 0; at < folder.size();) {
    const size_t end = folder.find('/', at);
    const std::string part = folder.substr(at, end - at);
    // A leading ".." has nothing to pop and is kept, as is a ".." after another one. Example:
    // "a/../../b/" gives the parts "..", "b", so the folder becomes "../b/".
    if (part == ".." && !parts.empty() && parts.back() != "..")
      parts.pop_back();
    else if (!part.empty() && part != ".")
      parts.push_back(part);
    at = end + 1;
  }
  std::string cleaned;
  for (const std::string& part : parts) cleaned += part + "/";
  // A folder that cleans to nothing, such as "a/../", becomes "./", so the line still has a folder
  // part.
  return (cleaned.empty() ? std::string("./") : cleaned) + line.substr(folder.size());
}

std::string RealFolder(const std::string& folder) {
  std::deque<std::string> todo;
  // Splits a path into its non-empty parts. A link's target goes to the front so that it is
  // resolved before the parts that followed the link.
  const auto push = [&todo](const std::string& path, bool front) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= path.size();) {
      const size_t j = std::min(path.find('/', i), path.size());
      if (j > i) parts.push_back(path.substr(i, j - i));
      i = j + 1;
    }
    if (front)
      todo.insert(todo.begin(), parts.begin(), parts.end());
    else
      todo.insert(todo.end(), parts.begin(), parts.end());
  };
  push(folder, false);
  std::string done;  // the real path so far, without a trailing "/"
  for (int links = 0; !todo.empty();) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // ".." drops the last resolved part. It is applied after links, so it leads to the parent of
      // a link's target.
      done.resize(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    const std::string next = done + "/" + part;
    char target[PATH_MAX];
    // readlink fails for a part that is no link and for one that is not there, so such a part is
    // taken as it is. A link whose target is gone still yields that target.
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    // A result that fills the whole buffer may be cut short, so that part is taken as no link.
    // After 40 links every further link is taken as a plain part, which ends any loop of links.
    if (n > 0 && static_cast<size_t>(n) < sizeof target && ++links <= 40) {
      const std::string to(target, static_cast<size_t>(n));
      // An absolute target restarts from the root. A relative one resolves against the link's own
      // folder, which done still holds.
      if (to[0] == '/') done.clear();
      push(to, true);
      continue;
    }
    done = next;
  }
  return done + "/";
}

void TSourceLines::Start(const std::vector<std::string>& lines, bool recurse) {
  lines_.clear();
  recurse_ = recurse;
  linked_ = false;
  for (const std::string& text : lines) {
    TLine line;
    line.Text = text;
    line.Folder = ExtractFilePath(text);
    line.Mask = text.substr(line.Folder.size());
    // A relative folder is never resolved, so its Real equals its Folder and it never sets
    // linked_.
    line.Real = !line.Folder.empty() && line.Folder[0] == '/' ? RealFolder(line.Folder) : line.Folder;
    linked_ = linked_ || line.Real != line.Folder;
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
    // A line takes files in its own folder only; with recurse_ it also takes files in any folder
    // whose path begins with the line's folder. A file may match several lines, and each of them
    // is marked.
    if (line.Matched || !StartsWith(folder, line.Folder) || (!recurse_ && folder != line.Folder)) continue;
    if (MaskTakes(name, line.Mask)) {
      line.Matched = true;
      --open_;
    }
  }
}

void TSourceLines::Skipped(const std::string& path, TScanSkip why) {
  if (open_ == 0) return;
  // The lines behind an unreadable folder or an invalid mask were reported already. Each such line
  // is marked so that it is not reported again as unmatched. This covers the line itself, any line
  // whose folder lies below path, and any line whose folder holds path.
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
  // Any other skipped path is a file that was there, so it matches lines as a found file does.
  const std::string folder = ExtractFilePath(path);
  FileFound(folder, path.substr(folder.size()));
}

const TSourceLines::TLine* TSourceLines::LinkedLineOf(std::string_view path) const {
  if (!linked_) return nullptr;
  const TLine* found = nullptr;
  // The longest matching folder wins. When that line is no link the result is nullptr, even if a
  // shorter line's folder is a link.
  for (const TLine& line : lines_)
    if (!line.Folder.empty() && path.substr(0, line.Folder.size()) == line.Folder &&
        (found == nullptr || line.Folder.size() > found->Folder.size()))
      found = &line;
  return found != nullptr && found->Real != found->Folder ? found : nullptr;
}

std::string TSourceLines::RealPath(std::string_view path) const {
  const TLine* line = LinkedLineOf(path);
  // Example: with Folder "/home/u/l/" and Real "/data/x/", the path "/home/u/l/a.txt" becomes
  // "/data/x/a.txt".
  return line == nullptr ? std::string(path) : line->Real + std::string(path.substr(line->Folder.size()));
}

uint64_t TSourceLines::Tag(std::string_view path) const {
  const TLine* line = LinkedLineOf(path);
  return line == nullptr ? SourceTag(path) : SourceTag(line->Real, path.substr(line->Folder.size()));
}

std::vector<int> TSourceLines::Unmatched() const {
  // The indices come in line order.
  std::vector<int> result;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (!lines_[i].Matched) result.push_back(static_cast<int>(i));
  return result;
}

}  // namespace plm
