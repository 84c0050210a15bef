/*
 * Turns file sizes into disk usage in whole blocks and keeps a running balance over a plan's
 * blocks, in their order, to find its highest point.
 */
#include "pack/space.h"

#include <algorithm>

#include "host/disk.h"

namespace haldrun::pack {

namespace {
constexpr uint64_t kDefaultBlock = 4096;
}

uint64_t whole_blocks(uint64_t bytes, uint64_t block_size) {
  return (bytes + block_size - 1) / block_size * block_size;
}

uint64_t peak_extra_space(const std::vector<FileBlock>& blocks, uint64_t block_size) {
  int64_t held = 0, peak = 0;
  for (const FileBlock& b : blocks) {
    int64_t written = int64_t(whole_blocks(b.new_size, block_size));
    int64_t directories = int64_t(b.new_directories * block_size);
    // Just before the rename: the old file, the new one and its directories.
    peak = std::max(peak, held + written + directories);
    // Signed, as shrinking files push the balance below zero: with 4096-byte blocks, 8192 bytes
    // replaced by 4096 peak at 4096 and leave -4096 for the next block.
    held += written + directories - int64_t(whole_blocks(b.old_size, block_size));
  }
  return uint64_t(peak);
}

uint64_t file_system_block(const std::string& path) { return host::block_size(path).value_or(kDefaultBlock); }

}  // namespace haldrun::pack
