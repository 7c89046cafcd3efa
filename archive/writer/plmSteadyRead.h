// Writing the entry of an open file that must hold still while it is read.
#pragma once

#include <functional>

#include "fs/plmFileUtil.h"
#include "streams/plmStreamsFile.h"
#include "writer/plmEntryWriter.h"

namespace plm {

// A regular file whose size reads as 0 may hold data all the same (files under /proc do): it is
// read to its end into memory, up to this many bytes; one that holds more is not stored.
inline constexpr int64_t kUnsizedFileLimit = int64_t{64} << 20;

// The entry's times from the file's state: its DOS date-time (unless stampFileDate is false: the
// newest file date of the run stands for every entry) and its NTFS time block.
void StampEntry(TEntryRequest& request, const TFileState& state, bool stampFileDate);

// Writes the entry of an open file and makes sure the file held still while it was read: its
// state after the read (same file, size, modification and change time) must be the state taken
// before it, or the entry could hold half of one version and half of another. A file that changed
// is read again, up to `reads` reads in all; one that keeps changing is not stored (Changing), nor
// is one that cannot be read (ReadFailed). state holds the state taken before the first read; the
// entry carries the state taken just before the read that made it, and state is left at that one.
// onRead is told that state before each read.
TEntryOutcome WriteSteadyFile(TEntryWriter& writer, TFileStream32& source, TFileState& state, TStream32& out,
                              TEntryRequest& request, TEntryResult& result, bool stampFileDate, int reads,
                              const std::function<void(const TFileState&)>& onRead);

}  // namespace plm
