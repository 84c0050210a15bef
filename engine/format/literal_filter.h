// In a compressed payload whose envelope says so, every OP_OPEN_TARGET is
// followed in the operands part by one byte, its literal filter: 0 for
// none, or a stride s of 1 to kMostFilterStride. The ADD literals of a
// target with a stride travel as their difference against the ADD literal
// s before them in that target (0 before its first s): for a file written
// whole by ADD commands, the byte s before in the file. Generated sound and
// pictures, where each byte is near the one before it, pack smaller so
// (the demo's HALDRUN.RES: 7.18 MB against 8.44 under zstd -19). The join
// of the data stream takes the byte out and undoes the differences, so the
// run sees the plain data stream. Defined here for haldrun-pack and the
// installer alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace haldrun {

constexpr uint8_t kNoFilter = 0;
constexpr uint8_t kMostFilterStride = 4;
constexpr bool known_filter(uint8_t stride) { return stride <= kMostFilterStride; }

// One target's filter as its ADD literals go by: the last stride literals,
// oldest first.
class LiteralFilter {
 public:
  void start(uint8_t stride) {
    stride_ = stride;
    std::fill(std::begin(last_), std::end(last_), uint8_t(0));
  }
  bool on() const { return stride_ != kNoFilter; }
  uint8_t stride() const { return stride_; }
  // The literals in p, in place, to their differences.
  void code(uint8_t* p, size_t n) {
    uint8_t before[kMostFilterStride];
    std::copy(last_, last_ + stride_, before);
    remember(p, n);
    for (size_t i = n; i-- > stride_;) p[i] = uint8_t(p[i] - p[i - stride_]);
    for (size_t i = 0; i < std::min<size_t>(n, stride_); ++i) p[i] = uint8_t(p[i] - before[i]);
  }
  // The differences in p, in place, back to the literals.
  void undo(uint8_t* p, size_t n) {
    switch (stride_) {
      case 1: undo_by<1>(p, n); break;
      case 2: undo_by<2>(p, n); break;
      case 3: undo_by<3>(p, n); break;
      case 4: undo_by<4>(p, n); break;
      default: return;
    }
    remember(p, n);
  }

 private:
  // The literals before kept in registers: read back from p, each would
  // wait for the store just made, five times slower on the demo's 14 MB.
  template <size_t S>
  void undo_by(uint8_t* p, size_t n) const {
    uint8_t before[S];
    std::copy(last_, last_ + S, before);
    size_t i = 0;
    for (; i + S <= n; i += S)
      for (size_t j = 0; j < S; ++j) p[i + j] = before[j] = uint8_t(before[j] + p[i + j]);
    for (size_t j = 0; i + j < n; ++j) p[i + j] = uint8_t(before[j] + p[i + j]);
  }

  // The last stride literals once p's n have gone by.
  void remember(const uint8_t* p, size_t n) {
    if (n >= stride_) {
      std::copy(p + n - stride_, p + n, last_);
      return;
    }
    std::copy(last_ + n, last_ + stride_, last_);
    std::copy(p, p + n, last_ + stride_ - n);
  }
  uint8_t stride_ = kNoFilter;
  uint8_t last_[kMostFilterStride] = {};
};

}  // namespace haldrun
