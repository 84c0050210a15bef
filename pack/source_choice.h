// Which old file each block of a plan is built from: its own old version,
// or another old file that the new file resembles more (a file renamed, the
// same file in a twin tree, a new file made from an old one), and an order
// of the blocks in which every block reads its source before the block that
// replaces that source runs.
#pragma once

#include <string>

#include "pack/plan.h"

namespace haldrun::pack {

// Sets the source of each block and reorders plan.blocks. Old files are
// found by sampled fingerprints of their bytes; the two that resemble a new
// file most are diffed against it, and one is kept when its edits (packed,
// with compress) and its own commands cost less than the block's own old
// version, or than writing the file whole. The choice is the same whatever
// the thread count.
void choose_sources(Plan& plan, const std::string& old_dir, const std::string& new_dir, bool compress);

}  // namespace haldrun::pack
