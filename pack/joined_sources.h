// Edits made against several old files laid end to end, as the installer
// runs them: a stretch per old file, each opened in turn at position 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/edit_script.h"

namespace haldrun::pack {

struct SourceStretch {
  size_t source = 0;       // the old file, by its place in the joined order
  uint64_t new_start = 0;  // the part of the new file its edits rebuild
  uint64_t new_end = 0;
  EditScript script;  // against that old file alone, opened at 0
};

// Cuts script, made against old files of these sizes joined in this order,
// at each change of file; the moves that lead into a file become one move
// from its start. Adds before the first copy go with the first stretch.
std::vector<SourceStretch> split_by_source(const EditScript& script, const std::vector<uint64_t>& sizes);

}  // namespace haldrun::pack
