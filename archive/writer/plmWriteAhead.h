// Writing entries ahead of their turn on worker threads.
//
// While the run's thread walks the pending list, raising each entry's events and putting its bytes
// into the output, a pool of workers reads and compresses (and enciphers) the queued files that
// follow, each into a buffer of its own: the whole entry as TEntryWriter writes it, at offset 0.
// A worker never raises an event: it records the progress reports and user-interface turns the
// writing made, and the run's thread raises them when the entry's turn comes, with the same
// arguments, in the same order, before the entry's bytes go into the output. Work done ahead for an
// entry whose turn brings something else (OnBegin skips it, OnRenameFile gives it another name,
// a handler changed a setting) is thrown away and the entry is written the ordinary way.
//
// Memory stays bounded: a file at or above the large-file threshold is never written ahead (the run's
// thread deflates it in blocks on the run's pool), and the buffers in flight never reserve more than
// the run's budget (base/plmAheadBudget.h), however many files the run holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/plmAheadBudget.h"
#include "base/plmWorkPool.h"
#include "fs/plmFileUtil.h"
#include "streams/plmStreamsVector.h"
#include "writer/plmEntryWriter.h"

namespace plm {

// A file is written ahead only below this size; the buffers in flight reserve at most the budget.
inline constexpr int64_t kAheadLargeFile = kBlockDeflateFrom;
inline constexpr int64_t kAheadBudget = 96 << 20;

// What a backup's writing ahead on this many threads may hold: buffers in memory within
// kAheadBudget (any file below the large-file threshold fits an empty budget), no temporary files,
// and enough entries that the workers keep going while the entry whose turn it is, a file just
// below the large-file threshold, takes one of them a while (small files are many and quick).
TAheadLimits WriteAheadLimits(unsigned threads);
// The queue of the run's pool: the entries ahead, and the blocks of a large file that go before
// them (codecs/plmParallelDeflate.h), so that neither waits for room in it.
size_t WriteAheadQueue(unsigned threads);
// A file copied into the archive as it is (stored, not enciphered) is written ahead only below this.
inline constexpr int64_t kAheadPlainCopy = 1 << 20;

// What a worker needs to write one queued file: nothing it shares with the run's thread.
struct TAheadInput {
  std::string Path;  // the source
  int64_t Size = 0;  // its size when it was found (what its buffer is reserved for)
  TEntrySettings Settings;
  TEntryRequest Request;      // as the entry's turn would build it, before the file's times are known
  bool StampFileDate = true;  // the entry's date is the file's (not the newest of the run)
};

// A report the writing made, raised again on the run's thread.
struct TAheadReport {
  enum TKind : uint8_t { Read, Progress, UiTurn } Kind = Progress;
  int64_t Position = 0;  // Progress: the codec stream's position; Read: the file's size as a read began
  int64_t Consumed = 0;  // bytes of the run's count the entry had consumed by then
};

struct TAheadResult {
  TAheadInput Input;  // what the entry was written from
  enum TOpen : uint8_t { Opened, OpenFailed, StateFailed, Grown } Open = Opened;
  TFileState Before;  // the open file's state as the read that made the entry began
  TEntryOutcome Outcome = TEntryOutcome::Cancelled;
  TEntryResult Result;  // offsets as if the entry began at 0
  TByteBuffer Bytes;
  std::vector<TAheadReport> Reports;
  int64_t Consumed = 0;        // what the entry took off the run's bytes-left count in all
  std::exception_ptr Failure;  // what the writing threw; raised on the run's thread in its place
};

// Writes one entry into memory on a worker thread, into buffer (emptied first; its room is kept).
// stop: the run no longer wants it.
TAheadResult WriteAhead(const TAheadInput& input, const std::atomic<bool>& stop, TByteBuffer buffer = {});

// The window of entries written ahead, in the pending list's order.
class TWriteAhead {
 public:
  // predict(i): the input of pending entry i when it can be written ahead, else nothing.
  // entries: the number of pending entries.
  using TPredict = std::function<std::optional<TAheadInput>(int index)>;
  // The entries are written on the run's pool (its stop rule drops what is queued) within the
  // run's budget; both outlive this object.
  TWriteAhead(TWorkPool& pool, TAheadBudget& budget, int entries, TPredict predict);
  ~TWriteAhead();

  // Queues the entries from `current` on that fit into the window and the budget.
  void Fill(int current);
  // The entry written ahead for index, once it is done (idle runs while waiting); null when index
  // was not written ahead. Work for entries before index is thrown away.
  std::unique_ptr<TAheadResult> Take(int index, const std::function<void()>& idle);
  // Stops the work in flight and waits for it; nothing of it is used.
  void Abandon();
  // Takes back the buffer of an entry whose turn is over, for a later entry. Memory freshly mapped
  // for every entry is costly (each page is faulted in by the worker and then, on some virtual
  // machines, again by the thread that copies it out): buffers are reused within the budget.
  void Recycle(TByteBuffer&& bytes);

  // Bytes a file of this size may take in its buffer: the worst growth of its entry.
  static int64_t Reservation(int64_t size);

 private:
  struct TSlot {
    int Index;
    int64_t Reserved;
  };
  TAheadBudget& budget_;
  TOrderedWork<std::unique_ptr<TAheadResult>> work_;
  std::deque<TSlot> slots_;
  TPredict predict_;
  int entries_;
  int next_ = 0;                    // the first entry not yet looked at
  std::vector<TByteBuffer> spare_;  // buffers to reuse, at most the budget in all
  int64_t spareBytes_ = 0;
};

}  // namespace plm
