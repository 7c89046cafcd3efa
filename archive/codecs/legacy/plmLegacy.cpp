/*
 * Maps a ZIP method number to the decoder object for that method and runs it once.
 * LegacyResultName gives each result a short fixed text.
 */
#include "codecs/legacy/plmLegacy.h"

#include "codecs/legacy/plmExplode.h"
#include "codecs/legacy/plmInflate64.h"
#include "codecs/legacy/plmUnreduce.h"
#include "codecs/legacy/plmUnshrink.h"

namespace plm {

TLegacyResult DecodeLegacy(int method, const TLegacyContext& context) {
  switch (method) {
    case 1:
      return TUnshrink(context).Run();
    case 2:
    case 3:
    case 4:
    case 5:
      // Methods 2 to 5 share one decoder, which is given 1 to 4 as method - 1.
      return TUnreduce(context, method - 1).Run();
    case 6:
      return TExplode(context).Run();
    case 9:
      return TInflate64(context).Run();
    default:
      return TLegacyResult::DataError;
  }
}

const char* LegacyResultName(TLegacyResult result) {
  switch (result) {
    case TLegacyResult::Ok:
      return "ok";
    case TLegacyResult::DataError:
      return "invalid data";
    case TLegacyResult::InputExhausted:
      return "input exhausted";
    case TLegacyResult::WriteFailed:
      return "write failed";
    case TLegacyResult::Cancelled:
      return "cancelled";
    case TLegacyResult::BadBlock:
      return "bad block";
    case TLegacyResult::StackOverflow:
      return "stack overflow";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

}  // namespace plm
