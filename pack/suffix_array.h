// A suffix array over one old file, for finding where a stretch of the new
// file occurs in it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace haldrun::pack {

class SuffixArray {
 public:
  // Keeps a view of text, which must outlive the array.
  explicit SuffixArray(std::span<const uint8_t> text);

  struct Match {
    uint32_t position = 0;  // in the text
    uint32_t length = 0;    // 0: not even the first byte occurs
  };
  // The longest prefix of pattern that occurs in the text. Among the
  // occurrences of that length near the found one, the one closest to
  // preferred wins, so a copy needs the shortest move.
  Match longest_match(std::span<const uint8_t> pattern, int64_t preferred) const;

 private:
  bool has_prefix(uint32_t suffix, std::span<const uint8_t> prefix) const;
  uint32_t common_prefix(uint32_t suffix, std::span<const uint8_t> pattern, uint32_t from) const;

  std::span<const uint8_t> text_;
  std::vector<int32_t> suffixes_;
  // bucket_[b] is the first suffix whose first two bytes are >= b (big-endian);
  // it narrows each search before the binary search starts (large texts only).
  std::vector<uint32_t> bucket_;
};

}  // namespace haldrun::pack
