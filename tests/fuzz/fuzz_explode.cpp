// Fuzz target for the explode decoder (ZIP method 6): see legacyFuzz.h for the input layout.
#include "legacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return plm::fuzz::RunLegacyTarget(6, data, size);
}
