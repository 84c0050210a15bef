#include "pack/suffix_array.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>

#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {
constexpr size_t kBuckets = 1 << 16;
// Texts shorter than this are searched without the bucket table, which
// would cost more to fill than it saves.
constexpr size_t kBucketedText = 1 << 16;
// How many neighbours of the found suffix are looked at for a closer copy.
constexpr int kNeighbours = 8;
constexpr uint32_t kNeighbourMaxLength = 1024;

uint32_t two_byte_key(const uint8_t* p, size_t available) {
  return available >= 2 ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[0]) << 8;
}
}  // namespace

SuffixArray::SuffixArray(std::span<const uint8_t> text) : text_(text), suffixes_(text.size()) {
  if (text.size() > uint64_t(INT32_MAX)) throw PackError("an old file of 2 GiB or more is beyond the suffix array");
  if (!text.empty() && divsufsort(text.data(), suffixes_.data(), int32_t(text.size())) != 0)
    throw PackError("the suffix sorting of an old file failed");
  if (text.size() < kBucketedText) return;  // small: the plain search is quick
  // A one-byte suffix "x" sorts before every "x?" and takes key x<<8.
  bucket_.assign(kBuckets + 1, uint32_t(suffixes_.size()));
  for (size_t i = suffixes_.size(); i-- > 0;) {
    uint32_t s = uint32_t(suffixes_[i]);
    bucket_[two_byte_key(text_.data() + s, text_.size() - s)] = uint32_t(i);
  }
  for (size_t b = kBuckets; b-- > 0;) bucket_[b] = std::min(bucket_[b], bucket_[b + 1]);
}

uint32_t SuffixArray::common_prefix(uint32_t suffix, std::span<const uint8_t> pattern, uint32_t from) const {
  size_t limit = std::min(text_.size() - suffix, pattern.size());
  const uint8_t* a = text_.data() + suffix;
  size_t i = from;
  while (i < limit && a[i] == pattern[i]) ++i;
  return uint32_t(i);
}

bool SuffixArray::has_prefix(uint32_t suffix, std::span<const uint8_t> prefix) const {
  return text_.size() - suffix >= prefix.size() &&
         std::memcmp(text_.data() + suffix, prefix.data(), prefix.size()) == 0;
}

SuffixArray::Match SuffixArray::longest_match(std::span<const uint8_t> pattern, int64_t preferred) const {
  Match best;
  if (suffixes_.empty() || pattern.empty()) return best;
  size_t lo = 0, hi = suffixes_.size();
  if (!bucket_.empty()) {
    uint32_t key = two_byte_key(pattern.data(), pattern.size());
    // Suffixes sharing the first byte lie in [first byte's bucket, next byte's).
    lo = bucket_[key & 0xFF00], hi = bucket_[std::min<size_t>((key & 0xFF00) + 0x100, kBuckets)];
    if (lo >= hi) return best;
    if (pattern.size() >= 2 && bucket_[key] < bucket_[key + 1]) {
      lo = bucket_[key];
      hi = bucket_[key + 1];
    }
  }
  // Binary search for where pattern would sort, in [lo, hi - 1]; the
  // common prefix with both ends bounds the one with everything between.
  size_t left = lo, right = hi - 1;
  uint32_t left_lcp = common_prefix(uint32_t(suffixes_[left]), pattern, 0);
  uint32_t right_lcp = common_prefix(uint32_t(suffixes_[right]), pattern, 0);
  while (right - left > 1 && left_lcp < pattern.size() && right_lcp < pattern.size()) {
    size_t mid = left + (right - left) / 2;
    uint32_t s = uint32_t(suffixes_[mid]);
    uint32_t l = common_prefix(s, pattern, std::min(left_lcp, right_lcp));
    bool suffix_smaller = l < pattern.size() && (s + l == text_.size() || text_[s + l] < pattern[l]);
    if (l == pattern.size() || !suffix_smaller) {
      right = mid;
      right_lcp = l;
    } else {
      left = mid;
      left_lcp = l;
    }
  }
  size_t found = left_lcp >= right_lcp ? left : right;
  best = {uint32_t(suffixes_[found]), std::max(left_lcp, right_lcp)};
  auto distance = [&](uint32_t pos) { return pos > preferred ? pos - preferred : preferred - pos; };
  // Equally long occurrences sit next to each other in the array; long
  // matches pay for a far move anyway.
  if (best.length > kNeighbourMaxLength) return best;
  for (int dir : {-1, 1}) {
    size_t i = found;
    for (int step = 0; step < kNeighbours; ++step) {
      if ((dir < 0 && i == lo) || (dir > 0 && i + 1 >= hi)) break;
      i += dir;
      uint32_t s = uint32_t(suffixes_[i]);
      if (!has_prefix(s, pattern.first(best.length))) break;
      if (distance(s) < distance(best.position)) best.position = s;
    }
  }
  return best;
}

}  // namespace haldrun::pack
