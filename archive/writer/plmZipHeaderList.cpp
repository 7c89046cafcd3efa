// Header-list editing of an existing ZIP archive: a host reads the entries'
// names and comments, changes comments (or the archive comment), and closes
// the list. The changes never touch the archive in place: every entry is
// copied as it is into a temporary output with the new central directory,
// and that output replaces the archive only once it is complete, so a failure
// leaves the archive as it was.
#include <cstring>

#include "base/plmPaths.h"
#include "format/plmZipDirectory.h"
#include "streams/plmStreamsFile.h"
#include "streams/plmStreamsTemp.h"
#include "writer/plmZip.h"

namespace plm {

namespace {

constexpr size_t kMaxComment = 0xFFFF;

bool IsZipFamily(TArcType t) {
  return t == atJar || t == atJarExe || t == atZip || t == atZipExe || t == atZipDS || t == atZipMV;
}

}  // namespace

int TZip::OpenHeaderList() {
  headerList_.reset();
  headerListChanged_ = false;
  if (ArchiveFile().empty() || !IsZipFamily(ArcType())) return 0;
  TFileStream32 in(ArchiveFile(), kModeReadShareRead);
  if (in.Handle() < 0) {
    DoError(ArchiveFile(), "", "0", E_OPEN);
    return 0;
  }
  auto list = std::make_unique<TCompressHeaderObj>();
  const TSwitch saved = Switch;
  Switch = swAdd;
  bool ok = false;
  try {
    ok = ReadArchiveHeaders(in, *list);  // false has been reported
  } catch (...) {
    // A directory that cannot be read whole (damaged, a read error, no memory) is said, never
    // taken for an empty archive.
    ReportFailure(std::current_exception(), ArchiveFile(), "0");
    ok = false;
  }
  Switch = saved;
  if (!ok) return 0;
  headerListComment_ = MainComment;
  headerListStub_ = sfxStub_;
  headerList_ = std::move(list);
  return headerList_->Count();
}

bool TZip::HeaderListModified() const {
  return headerList_ != nullptr && (headerListChanged_ || MainComment != headerListComment_);
}

void TZip::GetHeaderItem(int index, std::string& name, int& commentLength, std::string& comment) {
  name.clear();
  comment.clear();
  commentLength = 0;
  if (headerList_ == nullptr || index < 0 || index >= headerList_->Count()) return;
  const TCompressFileInfo& info = headerList_->GetFileInfo(index);
  name = headerList_->Name(index);
  comment.assign(info.Comment.begin(), info.Comment.end());
  commentLength = static_cast<int>(comment.size());
}

void TZip::SetHeaderItemData(int index, const std::string& comment) {
  if (headerList_ == nullptr || index < 0 || index >= headerList_->Count()) return;
  const std::string text = comment.substr(0, kMaxComment);  // all a comment-length field holds
  TCompressFileInfo& info = headerList_->GetFileInfo(index);
  if (std::string(info.Comment.begin(), info.Comment.end()) == text) return;
  info.Comment.assign(text.begin(), text.end());
  info.CommentLength = static_cast<int32_t>(text.size());
  std::vector<uint8_t>& block = headerList_->HeaderBlock(index);
  TCentralHeader c;
  if (TCentralHeader::Decode(block, c)) {
    c.CommentLength = static_cast<uint16_t>(text.size());
    auto bytes = c.Encode();
    block.assign(bytes.begin(), bytes.end());
  }
  headerListChanged_ = true;
}

bool TZip::CloseHeaderList(bool write) {
  bool ok = true;
  if (write && HeaderListModified()) ok = RewriteWithHeaderList();
  headerList_.reset();
  headerListChanged_ = false;
  return ok;
}

bool TZip::RewriteWithHeaderList() {
  if (MainComment.size() > kMaxComment) MainComment.resize(kMaxComment);
  TFileStream32 in(ArchiveFile(), kModeReadShareRead);
  if (in.Handle() < 0) {
    DoError(ArchiveFile(), "", "0", E_OPEN);
    return false;
  }
  // The new archive is built beside the old one and renamed over it.
  const std::string folder = ExtractFilePath(ArchiveFile());
  TTempFileStream out(TempStreamOwner(), kModeCreate, ArchiveFile(), folder);
  if (out.Handle() < 0) {
    DoError(folder, std::strerror(out.CreateError()), "0", E_OPEN);
    return false;
  }
  try {
    if (headerListStub_ > 0) {
      in.SetPosition(0);
      if (out.CopyFrom(in, headerListStub_) != headerListStub_) throw ShortReadError();
    }
    TCompressHeaderObj& list = *headerList_;
    TCopiedRanges copied;
    for (int i = 0; i < list.Count(); ++i)
      CopyOldEntry(in, out, list.GetFileInfo(i), list.HeaderBlock(i), CipherKeys(), nullptr, &copied);
    NotifyProgress(0, 0);
    plm::WriteCentralDirectory(out, list, MainComment, CipherKeys());  // in place, never across disks
    in.Close();
  } catch (...) {
    out.Discard();
    ReportFailure(std::current_exception(), ArchiveFile(), "0");
    return false;
  }
  try {
    return out.Commit();
  } catch (...) {
    return false;  // the temporary stream reported why, and removed its file
  }
}

}  // namespace plm
