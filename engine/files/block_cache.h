// The source's bytes when its file cannot be mapped: aligned blocks in a
// small set-associative cache, least recently used out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/disk.h"

namespace haldrun {

class OldFile;

class BlockCache {
 public:
  // Small blocks: a short copy that misses reads little more than itself.
  static constexpr size_t kBlockSize = 1 << 10;
  static constexpr size_t kSets = 512;
  static constexpr size_t kWays = 8;
  static constexpr size_t kCapacity = kBlockSize * kSets * kWays;  // 4 MiB

  // Bytes from offset to the end of their block, read in when missing;
  // fewer at the end of the file, none past it.
  struct Bytes {
    const uint8_t* data;
    size_t size;
  };
  Bytes at(OldFile& file, uint64_t offset);
  // The bytes from offset when their block is cached; size 0 otherwise.
  Bytes cached(uint64_t offset);
  // Takes in the whole blocks of bytes read at offset (a block's multiple),
  // and a last short one where the file ends.
  void fill(uint64_t offset, const uint8_t* bytes, size_t size);

  // Which file the blocks are of: emptied when it is another.
  void hold(const host::FileId& file);

 private:
  struct Way {
    uint64_t index = UINT64_MAX;  // which block of the file it holds
    size_t size = 0;              // bytes read; short only at the end
    uint64_t used = 0;            // when it was last used
  };
  Way* find(uint64_t index);
  Way& victim(uint64_t index);
  uint8_t* block_of(const Way& way) { return buffer_.get() + size_t(&way - ways_.get()) * kBlockSize; }
  Bytes bytes_of(const Way& way, uint64_t offset);
  void clear();

  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<Way[]> ways_;
  uint64_t clock_ = 0;
  host::FileId file_;
};

}  // namespace haldrun
