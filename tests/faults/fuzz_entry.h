// The one entry that the payload fuzzer and the corpus replay share: any
// bytes, run as a payload against a scratch game directory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace haldrun::testing {

// Runs data as a payload file against a fresh scratch directory (made on the
// first call; the process stays in it) and gives the run's exit code, 0 or
// 255. Input holding "..\\" or "../" is passed over with -1: such a name
// could climb out of the scratch directory, and the fuzzer may run as root.
int run_fuzzed_payload(const uint8_t* data, size_t size);

// The files every run starts with, by host path under AVELIN/; the corpus
// names them.
inline constexpr const char* kScratchFiles[] = {"A", "GAME.EXE", "DATA/LEVELS.DAT"};

}  // namespace haldrun::testing
