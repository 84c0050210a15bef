#include "pack/match_index.h"

#include <bit>

#include "pack/pack_error.h"
#include "host/thread.h"

namespace haldrun::pack {

namespace {
// From this size on every second position is indexed.
constexpr size_t kSparseText = size_t(16) << 20;
// The index of a text is made in parts of at least this many positions,
// side by side.
constexpr size_t kSlotsPerPart = size_t(4) << 20;

}  // namespace

MatchIndex::MatchIndex(std::span<const uint8_t> text) : text_(text) {
  if (text.size() >= uint64_t(UINT32_MAX)) throw PackError("an old file of 4 GiB or more is beyond the match index");
  size_t step = text.size() >= kSparseText ? 2 : 1;
  size_t slots = text.size() >= kKey ? (text.size() - kKey) / step + 1 : 0;
  // A power of two of buckets, four to eight positions each: the starts
  // then take at most a quarter of the memory of the positions.
  unsigned bits = std::max(4, int(std::bit_width(std::max<size_t>(slots, 1))) - 3);
  shift_ = 64 - bits;
  starts_.assign((size_t(1) << bits) + 1, 0);
  positions_.resize(slots);
  tags_.resize(slots);
  // A counting sort by bucket, each thread sorting the positions of one
  // range of buckets: every thread reads the whole text, but writes only
  // its own part of the index. Positions go in in increasing order, so
  // each bucket comes out sorted, whatever the number of threads.
  size_t parts = std::clamp<size_t>(slots / kSlotsPerPart, 1, host::processors());
  size_t buckets = size_t(1) << bits;
  auto first_bucket = [&](size_t part) { return buckets / parts * part; };
  auto last_bucket = [&](size_t part) { return part + 1 == parts ? buckets : first_bucket(part + 1); };
  auto each_slot = [&](size_t part, auto visit) {
    size_t from = first_bucket(part), to = last_bucket(part);
    for (size_t s = 0; s < slots; ++s) {
      uint64_t h = mix(load(text.data() + s * step));
      size_t bucket = h >> shift_;
      if (bucket >= from && bucket < to) visit(s, h, bucket);
    }
  };
  // First the count of each bucket goes to the start of the next, and each
  // part sums its own counts up; then each part puts its starts in place,
  // fills its buckets (each start moving on to the next bucket's) and moves
  // its starts back. No part touches another's starts.
  std::vector<size_t> counted(parts);
  host::run_side_by_side(parts, [&](size_t part) {
    each_slot(part, [&](size_t, uint64_t, size_t bucket) { ++starts_[bucket + 1]; });
    size_t from = first_bucket(part), to = last_bucket(part);
    for (size_t b = from + 2; b <= to; ++b) starts_[b] += starts_[b - 1];
    counted[part] = to > from ? starts_[to] : 0;
  });
  host::run_side_by_side(parts, [&](size_t part) {
    uint32_t before = 0;
    for (size_t q = 0; q < part; ++q) before += uint32_t(counted[q]);
    size_t from = first_bucket(part), to = last_bucket(part);
    starts_[from] = before;
    for (size_t b = from + 1; b < to; ++b) starts_[b] += before;
    each_slot(part, [&](size_t s, uint64_t h, size_t bucket) {
      uint32_t at = starts_[bucket]++;
      positions_[at] = uint32_t(s * step);
      tags_[at] = tag_of(h);
    });
    std::copy_backward(starts_.begin() + long(from), starts_.begin() + long(to) - 1, starts_.begin() + long(to));
    starts_[from] = before;
  });
  starts_[buckets] = uint32_t(slots);
}

}  // namespace haldrun::pack
