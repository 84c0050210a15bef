// The OP_NEED_SPACE figure: the most extra disk space the run holds at any
// moment, found by playing its blocks through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/plan.h"

namespace haldrun::pack {

// Bytes rounded up to whole blocks of the file system.
uint64_t whole_blocks(uint64_t bytes, uint64_t block_size);

// Each block writes its temporary file while the old version still exists,
// then makes its new directories (a block each) and renames the temporary
// over the old file, which frees the old one. Created files add up. The
// result is the highest point the extra space reaches, in whole blocks.
uint64_t peak_extra_space(const std::vector<FileBlock>& blocks, uint64_t block_size);

// The block size of the file system that holds path.
uint64_t file_system_block(const std::string& path);

}  // namespace haldrun::pack
