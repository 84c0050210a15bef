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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
    if constexpr (16 % S == 0) i = undo_wide<S>(p, n, before);
#endif
    for (; i + S <= n; i += S)
      for (size_t j = 0; j < S; ++j) p[i + j] = before[j] = uint8_t(before[j] + p[i + j]);
    for (size_t j = 0; i + j < n; ++j) p[i + j] = uint8_t(before[j] + p[i + j]);
  }

#if defined(__SSE2__)
  // Sixteen bytes at a time, each lane's running sum taken in four shifts
  // and the lane's last literal before added: the demo's 14 MB of sound,
  // undone a byte at a time, were a fifth of the run's own thread on two
  // processors. Returns the bytes undone; before is then their last S.
  template <size_t S>
  static size_t undo_wide(uint8_t* p, size_t n, uint8_t (&before)[S]) {
    if (n < 16) return 0;
    uint8_t lanes[16];
    for (size_t j = 0; j < 16; ++j) lanes[j] = before[j % S];
    __m128i carry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      auto* at = reinterpret_cast<__m128i*>(p + i);
      __m128i x = _mm_loadu_si128(at);
      x = _mm_add_epi8(x, _mm_slli_si128(x, S));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * S));
      if constexpr (S < 4) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * S));
      if constexpr (S < 2) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * S));
      _mm_storeu_si128(at, _mm_add_epi8(x, carry));
      carry = _mm_add_epi8(carry, last_lane<S>(x));  // the one step from vector to vector
    }
    std::copy(p + i - S, p + i, before);
    return i;
  }
  // The last S bytes of x, over all of it.
  template <size_t S>
  static __m128i last_lane(__m128i x) {
    if constexpr (S == 1) x = _mm_unpackhi_epi8(x, x);
    if constexpr (S <= 2) x = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_shuffle_epi32(x, 0xFF);
  }
#endif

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
