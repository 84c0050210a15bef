// libFuzzer target: arbitrary bytes as a payload (see fuzz_entry.h).
#include <cstddef>
#include <cstdint>

#include "tests/faults/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  haldrun::testing::run_fuzzed_payload(data, size);
  return 0;
}
