/*
 * Keeps blocks of one file in memory, in sets of kWays chosen by block index. On a miss, at reads
 * the block from the file, while fill stores bytes its caller already has; both use the way that
 * victim picks. Hits and loads mark the way with a rising clock_, which victim compares. Blocks
 * are known by index alone, so hold must be called before another file is used.
 */
#include "engine/files/block_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/files/old_file.h"
#include "engine/common/report.h"

namespace haldrun {

void BlockCache::clear() {
  if (ways_)
    for (size_t i = 0; i < kSets * kWays; ++i) ways_[i] = Way{};
}

void BlockCache::hold(const host::FileId& file) {
  if (file == file_) return;
  clear();
  file_ = file;
}

BlockCache::Way* BlockCache::find(uint64_t index) {
  if (!ways_) return nullptr;
  Way* set = ways_.get() + (index % kSets) * kWays;
  for (size_t i = 0; i < kWays; ++i)
    if (set[i].index == index) return &set[i];
  return nullptr;
}

// The way to take a missing block in, the memory allocated at first use.
BlockCache::Way& BlockCache::victim(uint64_t index) {
  if (!buffer_) {
    buffer_ = alloc_or_abort(kCapacity);
    ways_ = std::make_unique<Way[]>(kSets * kWays);
  }
  Way* set = ways_.get() + (index % kSets) * kWays;
  Way* way = set;
  // The way touched longest ago is overwritten, so a pointer handed out earlier into its block
  // then sees other bytes.
  for (size_t i = 1; i < kWays; ++i)
    if (set[i].used < way->used) way = &set[i];
  return *way;
}

BlockCache::Bytes BlockCache::bytes_of(const Way& way, uint64_t offset) {
  size_t in_block = size_t(offset % kBlockSize);
  return {block_of(way) + in_block, way.size > in_block ? way.size - in_block : 0};
}

BlockCache::Bytes BlockCache::cached(uint64_t offset) {
  Way* way = find(offset / kBlockSize);
  if (!way) return {nullptr, 0};
  way->used = ++clock_;
  return bytes_of(*way, offset);
}

BlockCache::Bytes BlockCache::at(OldFile& file, uint64_t offset) {
  uint64_t index = offset / kBlockSize;
  Way* way = find(index);
  if (!way) {
    way = &victim(index);
    long n = file.read_at(block_of(*way), kBlockSize, index * kBlockSize);
    // A read error counts as the end of the file, as it does for a stream.
    *way = {index, n > 0 ? size_t(n) : 0, 0};
  }
  way->used = ++clock_;
  return bytes_of(*way, offset);
}

// offset has to lie on a block boundary, as each piece is copied to the start of its block; a last
// piece shorter than kBlockSize makes a short block.
void BlockCache::fill(uint64_t offset, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size; done += kBlockSize) {
    size_t piece = std::min(kBlockSize, size - done);
    uint64_t index = (offset + done) / kBlockSize;
    Way* way = find(index);
    if (!way) way = &victim(index);
    std::memcpy(block_of(*way), bytes + done, piece);
    *way = {index, piece, ++clock_};
  }
}

}  // namespace haldrun
