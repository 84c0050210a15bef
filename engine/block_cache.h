// The source's bytes when its file cannot be mapped: aligned blocks in a
// small set-associative cache, least recently used out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace haldrun {

class OldFile;

class BlockCache {
 public:
  // Pages: a short copy that misses reads little more than itself.
  static constexpr size_t kBlockSize = 4 << 10;
  static constexpr size_t kSets = 128;
  static constexpr size_t kWays = 8;  // 4 MiB in all

  // Bytes from offset to the end of their block, read in when missing;
  // fewer at the end of the file, none past it.
  struct Bytes {
    const uint8_t* data;
    size_t size;
  };
  Bytes at(OldFile& file, uint64_t offset);
  // The bytes from offset when their block is cached; size 0 otherwise.
  Bytes cached(uint64_t offset);
  void clear();

 private:
  struct Way {
    uint64_t index = UINT64_MAX;  // which block of the file it holds
    size_t size = 0;              // bytes read; short only at the end
    uint64_t used = 0;            // when it was last used
  };
  Way* find(uint64_t index);
  Bytes bytes_of(const Way& way, uint64_t offset) const;

  std::unique_ptr<uint8_t[]> buffer_;
  Way ways_[kSets * kWays];
  uint64_t clock_ = 0;
};

}  // namespace haldrun
