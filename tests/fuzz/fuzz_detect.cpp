// Fuzz target: archive-type detection and the end-record search over any bytes.
#include <cstddef>
#include <cstdint>

#include "detect/plmArcType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plm::TCustomMemoryStream32 stream;
  // The stream is pointed at the fuzzer's bytes, and detection reads them as an archive named
  // fuzz.zip with a comment stream attached; its result is not checked.
  stream.SetPointer(data, static_cast<int64_t>(size));

  plm::TArchiveInfo info;
  plm::TMainCommentStream comment;
  plm::TDetectContext ctx;
  ctx.ArchiveName = "fuzz.zip";
  ctx.Comment = &comment;
  plm::DetectArcType(&stream, info, ctx);

  plm::TArchiveInfo again;
  const int64_t half = static_cast<int64_t>(size / 2);
  // The end-record search runs over the whole buffer and again from its middle.
  plm::FindEndOfCentralDir(stream, 0, static_cast<int64_t>(size), again);
  plm::FindEndOfCentralDir(stream, half, static_cast<int64_t>(size), again);
  return 0;
}
