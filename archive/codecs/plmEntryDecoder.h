// The decoders that turn an entry's compressed data back into its bytes, one per ZIP compression
// method, behind one interface so that the reader's dispatch has one place per method.
//
// A decoder reads from a bounded source (it returns 0 once the entry's compressed bytes are used
// up, or when the archive cannot give more) and writes to a sink (it returns false when it takes
// no more: a failed write, or more bytes than the entry's stated size). Deciphering, the CRC, the
// size limit and the output file are the caller's: a decoder only decodes. It gives the hooks a
// turn once per block and stops when the cancel flag is set. All of its state lives in the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plm {

// Reads at most max bytes into buffer; 0 means no more input.
using TDecodeSource = std::function<size_t(uint8_t* buffer, size_t max)>;
// Takes count bytes; false when it takes no more (the decoder then stops).
using TDecodeSink = std::function<bool(const uint8_t* data, size_t count)>;

struct TDecodeHooks {
  const bool* Cancel = nullptr;
  // Called once per block of output (a user-interface turn and a progress report).
  std::function<void()> Block;

  bool Cancelled() const { return Cancel != nullptr && *Cancel; }
};

enum class TDecodeResult {
  Ok,           // the data ended where it should (unpackedSize bytes, or the stream's own end)
  DataError,    // the compressed data is damaged
  Truncated,    // the input ended before the data did
  SinkRefused,  // the sink took no more (write failure, or more output than stated)
  Cancelled,
};

class TEntryDecoder {
 public:
  virtual ~TEntryDecoder() = default;
  // Decodes one entry whose stated uncompressed size is unpackedSize.
  virtual TDecodeResult Decode(const TDecodeSource& in, const TDecodeSink& out, uint64_t unpackedSize,
                               const TDecodeHooks& hooks) = 0;
  // After a failed Decode: the engine error code the caller reports for it (the unshrink decoder's
  // E_BADBLOCK and E_STACKOVERFLOW), or 0 when the entry's failed check is report enough.
  virtual int ReportCode() const { return 0; }
};

// Block size of the decoders' output and of the stored copy.
inline constexpr size_t DecodeBlock = 32768;

// The decoder of a ZIP compression method; null when the engine has none for it. flags: the entry's
// general-purpose flags; packedSize: its compressed bytes without any cipher header (the imploded
// variants and the legacy decoders' bounded input need them).
std::unique_ptr<TEntryDecoder> MakeEntryDecoder(uint16_t method, uint16_t flags = 0, uint64_t packedSize = 0);

}  // namespace plm
