// One entry point for the reader's method dispatch: the legacy ZIP methods 1 (shrunk), 2 to 5
// (reduced), 6 (imploded) and 9 (Deflate64), each decoded by its own per-entry object.
#pragma once

#include <cstdint>

#include "codecs/legacy/plmLegacyCodec.h"

namespace plm {

inline constexpr bool IsLegacyMethod(int method) {
  return (method >= 1 && method <= 6) || method == 9;
}

// Decodes one entry of a legacy method; DataError for any other method.
TLegacyResult DecodeLegacy(int method, const TLegacyContext& context);

}  // namespace plm
