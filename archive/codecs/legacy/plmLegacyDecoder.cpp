/*
 * Adapts the legacy decoders to the reader's TEntryDecoder interface. The factory stores method,
 * flags and packed size. Decode builds a TLegacyContext from the reader's source, sink and hooks,
 * runs DecodeLegacy, and maps its result onto TDecodeResult.
 */
#include "codecs/legacy/plmLegacyDecoder.h"

#include <limits>

#include "base/plmConsts.h"
#include "codecs/legacy/plmLegacy.h"

namespace plm {

namespace {

class TLegacyDecoder : public TEntryDecoder {
 public:
  TLegacyDecoder(uint16_t method, uint16_t flags, uint64_t packedSize)
      : method_(method), flags_(flags), packedSize_(packedSize) {}

  TDecodeResult Decode(const TDecodeSource& in, const TDecodeSink& out, uint64_t unpackedSize,
                       const TDecodeHooks& hooks) override {
    // Sizes above the int64_t range are clamped to its maximum, because the context holds signed
    // sizes.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    TLegacyContext c;
    c.Source = in;
    c.Sink = out;
    // Progress ignores the byte count and only forwards to the Block hook when one is set.
    c.Progress = [&hooks](int64_t) {
      if (hooks.Block) hooks.Block();
    };
    c.PackedSize = static_cast<int64_t>(std::min(packedSize_, kMax));
    c.UnpackedSize = static_cast<int64_t>(std::min(unpackedSize, kMax));
    c.Flags = flags_;
    // BytesLeft and Crc stay null in this context.
    c.Cancel = hooks.Cancel;
    switch (DecodeLegacy(method_, c)) {
      case TLegacyResult::Ok:
        return TDecodeResult::Ok;
      case TLegacyResult::InputExhausted:
        return TDecodeResult::Truncated;
      case TLegacyResult::WriteFailed:
        return TDecodeResult::SinkRefused;
      case TLegacyResult::Cancelled:
        return TDecodeResult::Cancelled;
      // The two unshrink-only results become DataError and also set a specific code for
      // ReportCode.
      case TLegacyResult::BadBlock:
        code_ = E_BADBLOCK;
        return TDecodeResult::DataError;
      case TLegacyResult::StackOverflow:
        code_ = E_STACKOVERFLOW;
        return TDecodeResult::DataError;
      case TLegacyResult::DataError:
        break;
    }
    return TDecodeResult::DataError;
  }

  int ReportCode() const override { return code_; }

 private:
  uint16_t method_;
  uint16_t flags_;
  uint64_t packedSize_;
  int code_ = 0;
};

}  // namespace

std::unique_ptr<TEntryDecoder> MakeLegacyDecoder(uint16_t method, uint16_t flags, uint64_t packedSize) {
  // Returns null for every method IsLegacyMethod rejects, so DecodeLegacy is only reached with
  // methods it dispatches.
  if (!IsLegacyMethod(method)) return nullptr;
  return std::make_unique<TLegacyDecoder>(method, flags, packedSize);
}

}  // namespace plm
