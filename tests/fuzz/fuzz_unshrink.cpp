// Fuzz target for the unshrink decoder (ZIP method 1): see legacyFuzz.h for the input layout.
#include "legacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return plm::fuzz::RunLegacyTarget(1, data, size);
}
