// Builds the edit commands of one updated file from a budget of opcode
// uses: the commands come in random order, each checked against the source
// position so that no move leaves the source and no copy runs past its end,
// and the new file's bytes are worked out alongside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/apply_plan.h"
#include "demo/random.h"

namespace bench {

// For each edit opcode (10..31, index opcode - 10) the counts of its uses,
// in the order they will be drawn. The two 32-bit seeks keep one entry per
// use; their amounts are chosen during the walk, within [min, max].
struct EditBudget {
  std::array<std::vector<uint32_t>, 22> counts;
  uint32_t seek_min = 65541;
  uint32_t seek_max = 1409023;
};

struct WalkResult {
  haldrun::PayloadWriter edits;  // edit commands only
  Bytes new_bytes;
  size_t extra_commands = 0;
};

// With exact_size, the counts of the output commands are first stretched or
// shrunk within their length classes so the new file has that many bytes.
WalkResult walk_edits(const Bytes& old_bytes, EditBudget budget, avelin::Random& rng, std::optional<size_t> exact_size);

// The bytes the output commands of the budget produce.
uint64_t output_size(const EditBudget& budget);

}  // namespace bench
