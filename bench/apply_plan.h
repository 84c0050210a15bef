// A payload shaped like the one the installer ships, for timing the patch
// run: 4 updated files (the largest 1,684,769 bytes) and 14 created ones
// (the largest 14,301,836 bytes), about 115,600 commands in the shipped
// payload's opcode mix and about 15.9 MB of data stream. A scale divisor
// gives a small variant of the same shape for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/payload_writer.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

struct BenchFile {
  std::string name;  // DOS name relative to the game directory, e.g. "DATA\\GRAPH.RES"
  Bytes old_bytes;   // empty for a created file
  Bytes new_bytes;
  bool created() const { return old_bytes.empty(); }
};

struct BenchPayload {
  haldrun::PayloadWriter writer;
  std::vector<BenchFile> files;  // the 18 outputs, updates first
  size_t extra_commands = 0;     // commands beyond the mix: recentring moves, a tail
};

// How often each edit opcode occurs in the shipped payload, and the
// smallest and largest count it carries there.
struct OpcodeUse {
  uint8_t opcode;
  uint32_t uses;
  uint32_t min_count;
  uint32_t max_count;
  uint32_t typical_count;  // the mean this generator aims at (ours, not measured)
};
extern const std::vector<OpcodeUse> kShippedMix;

constexpr uint32_t kLargestUpdated = 1684769;
constexpr uint32_t kLargestCreated = 14301836;
constexpr uint64_t kDataStreamTarget = 15900000;
constexpr uint32_t kCreateChunk = 65536;  // the shipped payload's largest ADD

// scale 1 is the full size; scale N divides sizes and uses by N.
BenchPayload make_bench_payload(uint64_t seed, uint32_t scale = 1);

}  // namespace bench
