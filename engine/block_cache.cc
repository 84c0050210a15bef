/*
 * Serves file bytes from cached blocks: at() reads a missing block over its set's least recently
 * used way, while cached() never reads. Both stamp the way they hit from one clock. Returned
 * pointers lead into the shared buffer, so a later at() may overwrite their bytes.
 */
#include "engine/block_cache.h"

#include "engine/old_file.h"
#include "engine/report.h"

namespace haldrun {

void BlockCache::clear() {
  for (Way& w : ways_) w = Way{};
}

BlockCache::Way* BlockCache::find(uint64_t index) {
  // Block 130 belongs to set 2, ways 16 to 23.
  Way* set = ways_ + (index % kSets) * kWays;
  for (size_t i = 0; i < kWays; ++i)
    if (set[i].index == index) return &set[i];
  return nullptr;
}

BlockCache::Bytes BlockCache::bytes_of(const Way& way, uint64_t offset) const {
  size_t in_block = size_t(offset % kBlockSize);
  const uint8_t* block = buffer_.get() + size_t(&way - ways_) * kBlockSize;
  // Without the test, an offset past a short block's end would wrap the unsigned subtraction.
  return {block + in_block, way.size > in_block ? way.size - in_block : 0};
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
    if (!buffer_) buffer_ = alloc_or_abort(kBlockSize * kSets * kWays);
    Way* set = ways_ + (index % kSets) * kWays;
    way = set;
    // Empty ways have used 0, below every stamp, so they fill first.
    for (size_t i = 1; i < kWays; ++i)
      if (set[i].used < way->used) way = &set[i];
    uint8_t* block = buffer_.get() + size_t(way - ways_) * kBlockSize;
    long n = file.read_at(block, kBlockSize, index * kBlockSize);
    // A read error counts as the end of the file, as it does for a stream.
    *way = {index, n > 0 ? size_t(n) : 0, 0};
  }
  way->used = ++clock_;
  return bytes_of(*way, offset);
}

}  // namespace haldrun
