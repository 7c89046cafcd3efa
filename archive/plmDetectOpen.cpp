/*
 * Both functions open the archive for reading and hand the stream to DetectArcType, with
 * ArchiveName set in the context. OpenArchiveFile first needs GetFileAttr to succeed, flags an
 * open failure, and takes archive types' part numbers from the name.
 */
#include "plmDetectOpen.h"

#include "plmFileUtil.h"
#include "plmHelpers.h"

namespace plm {

TArchiveOpenResult OpenArchiveFile(const std::string& name, TArchiveInfo& info, TDetectContext ctx) {
  TArchiveOpenResult r;
  uint32_t attr = 0;
  if (!GetFileAttr(name, attr)) return r;
  r.ArchiveFile = name;
  TFileStream32 stream(name, kModeReadShareAll);
  if (!stream.IsOpen()) {
    r.OpenFailed = true;
    return r;
  }
  ctx.ArchiveName = name;
  r.ArcType = DetectArcType(&stream, info, ctx);
  if (IsArchiveType(r.ArcType)) {
    char letter = 0;
    VolumeNumberFromName(name, r.ArcType, letter, r.VolumeNumber);
  }
  return r;
}

TArcType DetectArchiveFile(const std::string& archiveFile, TArchiveInfo& info, TDetectContext ctx) {
  TFileStream32 stream(archiveFile, kModeReadShareRead);
  if (!stream.IsOpen()) return atFileOpenErr;
  ctx.ArchiveName = archiveFile;
  return DetectArcType(&stream, info, ctx);
}

}  // namespace plm
