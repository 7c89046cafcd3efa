// The legacy decoders behind the reader's entry-decoder interface: methods 1 (unshrink), 2 to 5
// (unreduce), 6 (explode) and 9 (Deflate64).
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/plmEntryDecoder.h"

namespace plm {

// packedSize: the entry's compressed bytes without any cipher header; flags: its general-purpose
// flags. Null for a method that is not a legacy one.
std::unique_ptr<TEntryDecoder> MakeLegacyDecoder(uint16_t method, uint16_t flags, uint64_t packedSize);

}  // namespace plm
