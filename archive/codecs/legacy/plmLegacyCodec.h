// What the legacy ZIP decoders (Deflate64, explode, unshrink, unreduce) share with their caller:
// the decoder context that feeds one entry in and takes its bytes out, and the outcome of a decode.
//
// A decoder reads at most PackedSize bytes through Source (already deciphered by the caller), never
// hands more than UnpackedSize bytes to Sink, and keeps all its state in its own object, so several
// decoders may run side by side. Per flushed block it lowers *BytesLeft, adds the bytes to *Crc and
// calls Progress (the caller's user-interface turn and progress event); it tests *Cancel before each
// symbol or copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plm {

struct TLegacyContext {
  // Reads up to `count` compressed bytes into the buffer; 0 means no more.
  std::function<size_t(uint8_t* buffer, size_t count)> Source;
  // Takes decoded bytes; false when not all of them could be written.
  std::function<bool(const uint8_t* data, size_t count)> Sink;
  // Called after every flushed block with the entry's bytes written so far.
  std::function<void(int64_t written)> Progress;

  int64_t PackedSize = 0;    // compressed bytes of the entry (without an encryption header)
  int64_t UnpackedSize = 0;  // the entry's size: the output limit
  uint16_t Flags = 0;        // the entry's general-purpose flags (explode reads bits 1 and 2)

  const bool* Cancel = nullptr;  // the component's cancel flag
  int64_t* BytesLeft = nullptr;  // the run's bytes still to be written
  uint32_t* Crc = nullptr;       // CRC-32 accumulator (no final xor) over the bytes written

  bool Cancelled() const { return Cancel != nullptr && *Cancel; }
};

enum class TLegacyResult {
  Ok,              // the stream ended normally with exactly UnpackedSize bytes written
  DataError,       // invalid data: bad block, bad code set, invalid code or distance, too much output
  InputExhausted,  // the compressed bytes ended before the data did
  WriteFailed,     // the sink did not take every byte
  Cancelled,       // the cancel flag was set
  BadBlock,        // unshrink: no first code, a bad control code or a code above 8191
  StackOverflow,   // unshrink: a string longer than its stack
};

const char* LegacyResultName(TLegacyResult result);

}  // namespace plm
