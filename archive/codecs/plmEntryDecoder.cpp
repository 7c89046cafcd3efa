#include "codecs/plmEntryDecoder.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "codecs/legacy/plmLegacyDecoder.h"
#include "codecs/plmBzip2Codec.h"
#include "codecs/plmDeflateCodec.h"

namespace plm {

namespace {

// Method 0: the data as it is.
class TStoredDecoder : public TEntryDecoder {
 public:
  TDecodeResult Decode(const TDecodeSource& in, const TDecodeSink& out, uint64_t /*unpackedSize*/,
                       const TDecodeHooks& hooks) override {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(DecodeBlock);
    for (;;) {
      if (hooks.Cancelled()) return TDecodeResult::Cancelled;
      const size_t n = in(buffer.get(), DecodeBlock);
      if (n == 0) return TDecodeResult::Ok;
      if (!out(buffer.get(), n)) return TDecodeResult::SinkRefused;
      if (hooks.Block) hooks.Block();
    }
  }
};

// Method 8: raw deflate through zlib. Ends on the deflate data's own end, on a zlib error, on
// input that runs out, and when a pass makes no progress.
class TInflateDecoder : public TEntryDecoder {
 public:
  explicit TInflateDecoder(uint64_t packedSize) : packedSize_(packedSize) {}

  TDecodeResult Decode(const TDecodeSource& in, const TDecodeSink& out, uint64_t /*unpackedSize*/,
                       const TDecodeHooks& hooks) override {
    // Pieces of input as before (64 KiB), through a buffer no larger than the entry needs: a run of
    // many small entries does not take and give back a large block for each.
    constexpr size_t InPiece = 65536;
    const size_t bufferSize = static_cast<size_t>(std::min<uint64_t>(packedSize_ + 1, InPiece));
    TInflater inflater(
        -15, [&in](uint8_t* p, size_t n) { return in(p, n); }, bufferSize);
    inflater.Hooks.Cancel = hooks.Cancel;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(DecodeBlock);
    for (;;) {
      if (hooks.Cancelled()) return TDecodeResult::Cancelled;
      const int64_t n = inflater.Read(buffer.get(), DecodeBlock, InPiece);
      if (n < 0) return n == Z_BUF_ERROR ? TDecodeResult::Truncated : TDecodeResult::DataError;
      if (n > 0 && !out(buffer.get(), static_cast<size_t>(n))) return TDecodeResult::SinkRefused;
      if (inflater.Ended()) return TDecodeResult::Ok;
      if (hooks.Cancelled()) return TDecodeResult::Cancelled;
      if (n == 0) return TDecodeResult::Truncated;
      if (hooks.Block) hooks.Block();
    }
  }

 private:
  uint64_t packedSize_;
};

// Method 12: bzip2 through libbzip2.
class TBzip2Decoder : public TEntryDecoder {
 public:
  TDecodeResult Decode(const TDecodeSource& in, const TDecodeSink& out, uint64_t /*unpackedSize*/,
                       const TDecodeHooks& hooks) override {
    try {
      TBzDecompressor bz(std::numeric_limits<int64_t>::max(),
                         [&in](uint8_t* p, size_t n) { return in(p, n); });
      auto buffer = std::make_unique_for_overwrite<uint8_t[]>(DecodeBlock);
      for (;;) {
        if (hooks.Cancelled()) return TDecodeResult::Cancelled;
        const size_t n = bz.Read(buffer.get(), DecodeBlock);
        if (n > 0 && !out(buffer.get(), n)) return TDecodeResult::SinkRefused;
        if (bz.DataError) return TDecodeResult::DataError;
        if (bz.Ended()) return TDecodeResult::Ok;
        if (n == 0) return TDecodeResult::Truncated;
        if (hooks.Block) hooks.Block();
      }
    } catch (const Ebz2libError&) {
      return TDecodeResult::DataError;
    }
  }
};

}  // namespace

std::unique_ptr<TEntryDecoder> MakeEntryDecoder(uint16_t method, uint16_t flags, uint64_t packedSize) {
  switch (method) {
    case 0:  // stored
      return std::make_unique<TStoredDecoder>();
    case 1:  // shrunk: unshrink
    case 2:  // reduced with compression factor 1
    case 3:  //   ... 2
    case 4:  //   ... 3
    case 5:  //   ... 4: unreduce
    case 6:  // imploded: explode
      return MakeLegacyDecoder(method, flags, packedSize);
    case 8:  // deflated
      return std::make_unique<TInflateDecoder>(packedSize);
    case 9:  // Deflate64
      return MakeLegacyDecoder(method, flags, packedSize);
    case 12:  // bzip2
      return std::make_unique<TBzip2Decoder>();
    default:  // 7, 10, 11, 14 LZMA, 93 zstd, 95 xz, 98 PPMd and everything else
      return nullptr;
  }
}

}  // namespace plm
