// An index of the old file's 8-byte strings, for finding where a stretch of
// the new file occurs in it. Built in two passes over the file, so a large
// old file costs seconds, not the minutes a full sort would.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "pack/byte_masks.h"

namespace haldrun::pack {

class MatchIndex {
 public:
  // Bytes a string must share with the old file to be found.
  static constexpr size_t kKey = 8;
  // Buckets up to this size are looked through whole.
  static constexpr size_t kSmallBucket = 64;
  // In a larger bucket: how many neighbours of each target's place, and
  // how many of the latest positions, are looked at.
  static constexpr size_t kProbe = 4;
  static constexpr size_t kLatest = 4;

  // Keeps a view of text, which must outlive the index. Every position is
  // indexed in small texts, every second one in large texts (half the
  // memory), so a match of kKey + 1 bytes is always found.
  explicit MatchIndex(std::span<const uint8_t> text);

  // Starts loading the bucket start that for_each_candidate reads first for
  // pattern (which must hold kKey bytes): a walk through bytes the old file
  // lacks asks for position after position, each a miss in the cache.
  void prefetch(const uint8_t* pattern) const { __builtin_prefetch(starts_.data() + (mix(load(pattern)) >> shift_)); }
  // Then, a few positions on, the tags and positions of that bucket, the
  // next misses in line.
  void prefetch_bucket(const uint8_t* pattern) const {
    size_t from = starts_[mix(load(pattern)) >> shift_];
    __builtin_prefetch(tags_.data() + from);
    __builtin_prefetch(positions_.data() + from);
  }

  // Calls found(position) for old positions whose kKey bytes equal those at
  // pattern (which must hold kKey): every one when they are few, else those
  // nearest to each of targets (once for a target given twice) and the
  // latest few. A position may come twice.
  template <class F>
  void for_each_candidate(const uint8_t* pattern, std::span<const int64_t> targets, F found) const {
    uint64_t key = load(pattern);
    uint64_t h = mix(key);
    size_t from = starts_[h >> shift_], to = starts_[(h >> shift_) + 1];
    uint8_t tag = tag_of(h);
    if (to - from <= kSmallBucket) return visit_all(from, to, key, tag, found);
    auto visit = [&](size_t i) {
      if (tags_[i] == tag && load(text_.data() + positions_[i]) == key) found(size_t(positions_[i]));
    };
    for (size_t i = to; i-- > to - kLatest;) visit(i);
    for (auto target = targets.begin(); target != targets.end(); ++target) {
      if (std::find(targets.begin(), target, *target) != target) continue;  // the same positions again
      uint32_t t = uint32_t(std::clamp<int64_t>(*target, 0, UINT32_MAX));
      size_t at = size_t(std::lower_bound(positions_.begin() + from, positions_.begin() + to, t) - positions_.begin());
      for (size_t i = std::max(from + kProbe, at) - kProbe; i < std::min(to, at + kProbe); ++i) visit(i);
    }
  }

  // Where pattern's bucket is small, appends to out what for_each_candidate
  // finds there, in its order, whatever the targets, and returns true;
  // where it is large (what is found depends on the targets), false.
  bool small_bucket_candidates(const uint8_t* pattern, std::vector<uint32_t>& out) const {
    uint64_t key = load(pattern);
    uint64_t h = mix(key);
    size_t from = starts_[h >> shift_], to = starts_[(h >> shift_) + 1];
    if (to - from > kSmallBucket) return false;
    visit_all(from, to, key, tag_of(h), [&](size_t position) { out.push_back(uint32_t(position)); });
    return true;
  }

 private:
  // Each position of positions_[from, to) whose kKey bytes are key, in order.
  template <class F>
  void visit_all(size_t from, size_t to, uint64_t key, uint8_t tag, F found) const {
    auto visit = [&](size_t i) {
      if (tags_[i] == tag && load(text_.data() + positions_[i]) == key) found(size_t(positions_[i]));
    };
    size_t i = from;
    // Eight tags at a time, each equal one a zero byte of their
    // difference, in increasing order.
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t wanted = 0x0101010101010101ull * tag;
      for (; i + 8 <= to; i += 8)
        for (uint64_t equal = zero_bytes(load(tags_.data() + i) ^ wanted); equal; equal &= equal - 1)
          visit(i + size_t(std::countr_zero(equal)) / 8);
    }
    for (; i < to; ++i) visit(i);
  }

  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The bucket is taken from the high bits of the mix, the tag from the
  // byte below them.
  static uint64_t mix(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  uint8_t tag_of(uint64_t h) const { return uint8_t(h >> (shift_ - 8)); }

  std::span<const uint8_t> text_;
  unsigned shift_ = 63;
  std::vector<uint32_t> starts_;     // by bucket: where it starts in positions_
  std::vector<uint32_t> positions_;  // the buckets one after another, each in increasing order
  std::vector<uint8_t> tags_;        // by position: a byte of its hash, to skip most strangers unread
};

}  // namespace haldrun::pack
