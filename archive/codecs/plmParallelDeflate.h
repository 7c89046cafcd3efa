// Raw deflate (ZIP method 8) of one large input on several cores, as one stream that any inflater
// reads. The input is cut into blocks (1 MiB by default); each block is deflated on its own,
// primed with the 32 KiB of input before it as its dictionary, so that matches still reach back
// across the cut, and ended with a sync flush (the last block with the stream's end), so that the
// blocks join byte-aligned into one valid deflate stream. The output depends only on the input, the
// level and the block size, never on the number of threads.
//
// The calling thread reads the input, writes the output in order and reports progress; the worker
// threads only compress. They are the run's pool when it has one (the blocks go ahead of its other
// work), else a pool made for the call. At most twice as many blocks as threads are in flight at
// once, so memory stays flat whatever the input's size (about 5 MiB per thread with the default
// block size).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plm {

class TWorkPool;

// The window a deflate stream can reach back: what each block takes from the input before it.
inline constexpr size_t kDeflateWindow = 32768;

// Reads up to count bytes of the input into buffer; returns the bytes read, 0 at its end only. An
// exception it raises stops the run and passes to ParallelDeflate's caller.
using TDeflateInput = std::function<size_t(uint8_t* buffer, size_t count)>;
// Takes the next piece of the compressed stream. An exception passes to the caller as above.
using TDeflateOutput = std::function<void(const uint8_t* data, size_t count)>;

struct TParallelDeflateOptions {
  int Level = Z_DEFAULT_COMPRESSION;  // zlib's level, 0 (stored blocks) to 9
  // Worker threads; 1 (or 0) compresses on the calling thread and starts none.
  unsigned Threads = 1;
  // The run's pool, when it has one: the blocks (as many in flight as Threads would have) are
  // compressed on its threads, ahead of the work queued there, and no thread is started.
  TWorkPool* Pool = nullptr;
  size_t BlockSize = size_t{1} << 20;  // input bytes per block (at least 1)
  // Asked on the calling thread before each block is read and while it waits for one: true stops
  // the run (within one block's compression time).
  std::function<bool()> Cancelled;
  // Called on the calling thread after each block was written: input and output bytes so far.
  std::function<void(uint64_t bytesIn, uint64_t bytesOut)> Progress;
};

struct TParallelDeflateResult {
  bool Completed = false;  // false when cancelled: the output then holds part of the stream only
  uint32_t Crc = 0;        // CRC-32 of the input written (final value, as zlib's crc32 gives it)
  uint64_t BytesIn = 0;    // input bytes whose compressed form was written
  uint64_t BytesOut = 0;   // compressed bytes written
};

// Deflates all of the input into the output. Raises EZlibError when zlib fails, and passes on what
// the input and output functions raise; before it returns or raises, every block still running is
// waited for, and those queued are dropped unrun.
TParallelDeflateResult ParallelDeflate(const TDeflateInput& input, const TDeflateOutput& output,
                                       const TParallelDeflateOptions& options);

}  // namespace plm
