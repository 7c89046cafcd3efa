#include "writer/plmFileQueue.h"

#include <memory>
#include <utility>

#include "base/plmDosTime.h"
#include "format/plmRecordsExtra.h"
#include "fs/plmFileUtil.h"

namespace plm {

std::string TFoundFile::Path() const {
  if (IsFolder) return Folder;
  std::string p = Folder;
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  return p + Name;
}

bool IsUnchanged(const TFoundFile& found, const TEntryInfo& old, bool ignoreAttributes) {
  const uint32_t oldAttr = ignoreAttributes ? found.Attributes : FilterAttributes(old.Attributes);
  const bool sameTime = old.NtfsModified != 0 ? UnixNsToNtfsTicks(found.ModifiedNs) == old.NtfsModified
                                              : found.DosDateTime == old.DosDateTime;
  return found.Size == old.Size && sameTime && found.Attributes == oldAttr;
}

bool IsNewer(const TFoundFile& found, const TEntryInfo& old) {
  // DOS stamps compare as unsigned numbers: from 2044 on their top bit is set.
  return old.NtfsModified != 0 ? UnixNsToNtfsTicks(found.ModifiedNs) > old.NtfsModified
                               : found.DosDateTime > old.DosDateTime;
}

void TFileQueue::QueueFile(const TFoundFile& found, const std::string& storedName, int baseLen, int previous,
                           bool own, bool beside) {
  const std::string path = found.Path();
  const uint64_t tag = found.Tag != 0 ? found.Tag : SourceTag(path);
  // DOS stamps compare as unsigned numbers: from 2044 on their top bit is set.
  if (!found.IsFolder && found.DosDateTime > NewestFileDate) NewestFileDate = found.DosDateTime;

  const auto heldBack = [&](int i) { return i >= 0 && list_.GetFileInfo(i).Action == acDrop; };
  if (OldHeldBack) {
    int old = own && !beside ? list_.IndexOf(storedName) : -1;
    if (!heldBack(old)) old = previous;
    Append(found, baseLen, heldBack(old) ? old : -1);
    return;
  }
  const int index = (ArchiveIsNew || list_.Count() == 0 || beside) ? -1 : list_.IndexOf(storedName);
  if (index < 0) {
    if (Switch == swRefresh) return;
    // The entry under the name it had is held back until the new one is written.
    const bool replaces = previous >= 0 && list_.GetFileInfo(previous).Action == acCopy &&
                          list_.GetFileInfo(previous).OldPackedSize >= 0;
    if (replaces) list_.GetFileInfo(previous).Action = acDrop;
    Append(found, baseLen, replaces ? previous : -1);
    return;
  }

  TCompressFileInfo& entry = list_.GetFileInfo(index);
  // An entry queued in this run (its lookup name is still a source path).
  if (entry.Action == acCompress) return;

  const TEntryInfo old = GetEntryInfo(index);
  const uint32_t oldAttr = IgnoreAttributes ? found.Attributes : FilterAttributes(old.Attributes);
  // Another file's entry is never this file's unchanged copy, whatever its size and time.
  const bool unchanged = own && IsUnchanged(found, old, IgnoreAttributes);

  if (Switch == swRefresh) {
    if (unchanged) {
      entry.Action = acCopy;
    } else if (IsNewer(found, old)) {
      // Replaced in place; the old entry is kept aside in case the new
      // version cannot be written.
      auto backup = std::make_shared<TPendingBackup>();
      backup->Info = entry;
      backup->HeaderBlock = list_.HeaderBlock(index);
      backup->Name = list_.Name(index);
      FilesQueued = true;
      entry.Action = acCompress;
      entry.Backup = std::move(backup);
      entry.UnpackedSizeHigh = static_cast<uint16_t>(static_cast<uint64_t>(found.Size) >> 32);
      entry.PackedSizeHigh = 0;
      entry.OldPackedSize = entry.OldUnpackedSize = -1;
      entry.SourceTag = tag;
      entry.OldExtra.clear();
      entry.Comment.clear();
      entry.CommentLength = 0;
      list_.SetBaseLen(index, baseLen);
      list_.SetName(index, path);
      SetEntryInfo(list_.HeaderBlock(index),
                   {found.Size, found.Size, found.DosDateTime, found.Attributes, found.Mode});
    }
    return;
  }

  const bool replace = unchanged ? false : (ReplaceFile && ReplaceFile(storedName, found, old, oldAttr));
  if (replace) {
    // Held back: dropped for good once the new version has been written.
    entry.Action = acDrop;
    Append(found, baseLen, index);
    return;
  }
  std::string newName;
  if (unchanged || !AskRenameDupe(index, newName)) {
    entry.Action = acCopy;
    // An entry of an earlier version learns the file it belongs to.
    if (ReadSourceTag(entry.OldExtra) == 0) {
      const auto block = SourceTagBlock(tag);
      entry.OldExtra.insert(entry.OldExtra.end(), block.begin(), block.end());
    }
    return;
  }
  entry.Action = acCopyRenamed;
  list_.SetName(index, newName);
  Append(found, baseLen, -1);
}

void TFileQueue::Append(const TFoundFile& found, int baseLen, int replaces) {
  if (HeaderSize == 0) return;
  FilesQueued = true;
  TCompressFileInfo info;
  info.HeadersEncrypted = EncryptHeaders;
  info.UnpackedSizeHigh = static_cast<uint16_t>(static_cast<uint64_t>(found.Size) >> 32);
  info.Encryption = EncryptionMethod;
  info.Replaces = replaces;
  info.SourceTag = found.Tag != 0 ? found.Tag : SourceTag(found.Path());
  list_.Add(1, std::move(info), found.Path(), HeaderTemplate, static_cast<int16_t>(baseLen), HeaderSize);
  const int i = list_.Count() - 1;
  if (list_.HeaderBlock(i).size() < HeaderSize) list_.HeaderBlock(i).resize(HeaderSize);
  SetEntryInfo(list_.HeaderBlock(i),
               {found.Size, found.Size, found.DosDateTime, found.Attributes, found.Mode});
}

bool TFileQueue::AskRenameDupe(int index, std::string& name) {
  if (!RenameDupeFile) return false;
  const std::string original = list_.Name(index);
  for (int attempt = 1;; ++attempt) {
    name = original;
    bool rename = true;
    RenameDupeFile(original, NewFileName, rename);
    if (!rename) return false;
    // The file-name part of the answer must not be empty.
    const auto slash = NewFileName.find_last_of("/\\");
    const std::string filePart = slash == std::string::npos ? NewFileName : NewFileName.substr(slash + 1);
    if (!filePart.empty()) name = NewFileName;
    if (attempt >= 2 && name == original) return false;
    if (list_.IndexOf(name) < 0) return true;
    // A handler that keeps answering names already taken cannot ask for ever.
    if (attempt >= 100) return false;
  }
}

}  // namespace plm
