#include "writer/plmSteadyRead.h"

#include "base/plmDosTime.h"
#include "format/plmRecordsExtra.h"

namespace plm {

void StampEntry(TEntryRequest& request, const TFileState& state, bool stampFileDate) {
  if (stampFileDate) request.DosDateTime = LocalDosDateTime(state.ModifiedSeconds());
  request.Times = TNtfsTimes{UnixNsToNtfsTicks(state.ModifiedNs), UnixNsToNtfsTicks(state.AccessedNs),
                             UnixNsToNtfsTicks(state.ChangedNs)};
}

TEntryOutcome WriteSteadyFile(TEntryWriter& writer, TFileStream32& source, TFileState& state, TStream32& out,
                              TEntryRequest& request, TEntryResult& result, bool stampFileDate, int reads,
                              const std::function<void(const TFileState&)>& onRead) {
  const int64_t at = out.Size();
  for (int attempt = 0; attempt < reads; ++attempt) {
    if (attempt > 0 && !TFileState::OfHandle(source.Handle(), state)) return TEntryOutcome::ReadFailed;
    StampEntry(request, state, stampFileDate);
    if (onRead) onRead(state);
    const TEntryOutcome outcome = writer.WriteFile(source, out, request, result);
    if (outcome == TEntryOutcome::Cancelled) return outcome;
    TFileState after;
    if (outcome == TEntryOutcome::Written && TFileState::OfHandle(source.Handle(), after) &&
        after.SameVersion(state))
      return outcome;
    out.SetSize(at);
    out.SetPosition(at);
  }
  return TEntryOutcome::ReadFailed;
}

}  // namespace plm
