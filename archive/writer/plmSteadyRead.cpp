/*
 * Writes the entry of an open file and checks that the file held still while it was read, reading
 * it again when it changed. StampEntry sets the entry's times from the state taken before each
 * read. ReadUnsized buffers a file that reports size 0, because such a file may still hold data.
 * Every failed attempt cuts out back to where the entry began, so only the last good entry stays.
 */
#include "writer/plmSteadyRead.h"

#include <memory>

#include "base/plmDosTime.h"
#include "format/plmRecordsExtra.h"
#include "streams/plmStreamsVector.h"

namespace plm {

namespace {

// The data of a file whose size reads as 0: nothing when it holds none, else all of it, read to
// its end. False when it holds more than kUnsizedFileLimit or a read fails.
bool ReadUnsized(TStream32& source, std::unique_ptr<TVectorStream32>& data) {
  data.reset();
  // The file is read from its start whatever its position was.
  source.SetPosition(0);
  std::vector<uint8_t> block(65536);
  auto into = std::make_unique<TVectorStream32>();
  for (;;) {
    const int64_t n = source.Read(block.data(), static_cast<int64_t>(block.size()));
    if (n <= 0) break;
    // The limit is checked before the block is added, so memory never holds more than
    // kUnsizedFileLimit.
    if (into->Size() + n > kUnsizedFileLimit) return false;
    into->WriteBuffer(block.data(), n);
  }
  // A read that fails also ends the loop with n <= 0; LastError tells that case apart from the end
  // of the file.
  if (source.LastError() != 0) return false;
  // A file that truly holds nothing leaves data null, and the caller then writes from the source
  // itself.
  if (into->Size() > 0) data = std::move(into);
  return true;
}

}  // namespace

void StampEntry(TEntryRequest& request, const TFileState& state, bool stampFileDate) {
  if (stampFileDate) request.DosDateTime = LocalDosDateTime(state.ModifiedSeconds());
  request.Times = TNtfsTimes{UnixNsToNtfsTicks(state.ModifiedNs), UnixNsToNtfsTicks(state.AccessedNs),
                             UnixNsToNtfsTicks(state.ChangedNs)};
}

TEntryOutcome WriteSteadyFile(TEntryWriter& writer, TFileStream32& source, TFileState& state, TStream32& out,
                              TEntryRequest& request, TEntryResult& result, bool stampFileDate, int reads,
                              const std::function<void(const TFileState&)>& onRead) {
  // at is where this entry begins in out; every discarded attempt truncates out back to it.
  const int64_t at = out.Size();
  bool changed = false;
  for (int attempt = 0; attempt < reads; ++attempt) {
    // The first attempt uses the caller's state; each later one retakes it from the handle.
    if (attempt > 0 && !TFileState::OfHandle(source.Handle(), state)) return TEntryOutcome::ReadFailed;
    StampEntry(request, state, stampFileDate);
    if (onRead) onRead(state);
    std::unique_ptr<TVectorStream32> unsized;
    if (state.Size == 0 && !ReadUnsized(source, unsized)) return TEntryOutcome::ReadFailed;
    const TEntryOutcome outcome = unsized ? writer.WriteFile(*unsized, out, request, result)
                                          : writer.WriteFile(source, out, request, result);
    // These outcomes return at once, and what was written is left in out.
    if (outcome == TEntryOutcome::Cancelled || outcome == TEntryOutcome::UnsupportedMethod) return outcome;
    TFileState after;
    if (!TFileState::OfHandle(source.Handle(), after)) return TEntryOutcome::ReadFailed;
    changed = !after.SameVersion(state);
    if (outcome == TEntryOutcome::Written && !changed) return outcome;
    out.SetSize(at);
    out.SetPosition(at);
  }
  // Changing when the last read saw the file change, otherwise ReadFailed. This includes reads of
  // 0 or less, where no attempt is made.
  return changed ? TEntryOutcome::Changing : TEntryOutcome::ReadFailed;
}

}  // namespace plm
