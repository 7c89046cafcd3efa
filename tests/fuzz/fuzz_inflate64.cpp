// Fuzz target for the inflate64 decoder (ZIP method 9): see legacyFuzz.h for the input layout.
#include "legacyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return plm::fuzz::RunLegacyTarget(9, data, size);
}
