// Fuzz target for the unreduce decoder (ZIP methods 2 to 5): see legacyFuzz.h for the input layout;
// the flags byte's low two bits choose the compression factor.
#include "legacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  return plm::fuzz::RunLegacyTarget(2 + (data[4] & 3), data, size);
}
