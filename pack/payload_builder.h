// Writes the payload of a plan, in the order the installer expects: the
// heading, the checks before any write, then one block per file, OP_END.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/plan.h"
#include "pack/progress.h"

namespace haldrun::pack {

struct PayloadTexts {
  std::string heading;          // CP437, ends with its line end
  std::string missing_message;  // CP437, the error text of OP_FIND_SOURCE
};

struct BuiltPayload {
  std::vector<uint8_t> bytes;  // data stream, command stream, trailer
  uint32_t space = 0;          // the OP_NEED_SPACE figure
};

// With compress, each file's edits are chosen for the compressed payload
// they will make (the bytes stay plain here).
BuiltPayload build_payload(const Plan& plan, const std::string& old_dir, const std::string& new_dir,
                           const PayloadTexts& texts, uint64_t block_size, bool compress, Progress& progress);

// The text of a created file's progress line: "creating NAME ... ".
std::string creation_message(const std::string& name);

}  // namespace haldrun::pack
