// The writer's run beside the calling thread: the thread that calls Compress writes the entries and
// raises every event of the run, in the order and with the arguments of a run on one thread, while
// a thread of the run's own (TCallerBridge) does the rest of the run's work, so that what that work
// waits for (a scan of many folders, fsync of the new archive and of its folder, which takes
// seconds on a slow stick, freeing the entries of a large run) never holds the calling thread up.
// The calling thread gives the user interface its turns meanwhile.
//
// Every event of the writer is listed in BridgeEvents: an event missing there would reach its
// handler on the run's own thread.
#include "base/plmCallerBridge.h"
#include "writer/plmCompress.h"
#include "writer/plmZip.h"

namespace plm {

namespace {

// How often the calling thread gives the user interface a turn while the run's thread works.
constexpr std::chrono::milliseconds kTurnTick{20};

}  // namespace

int TCompressClass::Compress() {
  auto bridge = std::make_shared<TCallerBridge>();
  const std::function<void()> turn = UiTurn;
  int count = 0;
  {
    TBridgedEvents events(bridge);
    BridgeEvents(events);
    bridge_ = bridge;
    struct Forget {
      TCompressClass* self;
      ~Forget() { self->bridge_.reset(); }
    } forget{this};
    bridge->Run([&] { count = CompressHere(); }, turn, kTurnTick);
  }
  return count;
}

void TCompressClass::BridgeEvents(TBridgedEvents& events) {
  events.Turn(UiTurn);
  events.Bridge(OnActivate);
  events.Bridge(OnDeactivate);
  events.Bridge(OnBegin);
  events.Bridge(OnEnd);
  events.Bridge(OnProgress);
  events.Bridge(OnError);
  events.Bridge(OnElapsedTime);
  events.Bridge(OnLimitedUser);
  events.Bridge(OnExcludeFile);
  events.Bridge(OnRenameFile);
  events.Bridge(OnNextVolume);
  events.Bridge(OnDiskInDrvErr);
  events.Bridge(OnDiskWriteProtectErr);
  events.Bridge(OnTmpFileProgress);
  events.Bridge(OnTmpFileMoveBegin);
  events.Bridge(OnTmpFileMoveEnd);
  events.Bridge(OnCreateDirectory);
  events.Bridge(OnNonWriteableArchive);
  events.Bridge(OnRead);
  events.Bridge(OnDeleteFile);
  events.Bridge(OnReplaceFile);
  events.Bridge(OnRenameDupeFile);
  events.Bridge(OnFileScanStatus);
  events.Bridge(OnRecurseDir);
  events.Bridge(OnSkipSource);
  events.Bridge(OnNameTaken);
}

void TZip::BridgeEvents(TBridgedEvents& events) {
  TCompressClass::BridgeEvents(events);
  events.Bridge(OnInsertDisk);
  events.Bridge(OnClearDisk);
  events.Bridge(OnDiskSpanFileExists);
  events.Bridge(OnGetZipLastDisk);
  events.Bridge(OnGetZipFirstDisk);
  events.Bridge(OnGetZipNextDisk);
}

}  // namespace plm
