// Eight bytes compared at once: which bytes of a word are zero, as the
// differ and the match index read them.
#pragma once

#include <cstdint>

namespace haldrun::pack {

// The high bit of each zero byte of word, exactly: no carry crosses a byte.
constexpr uint64_t zero_bytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & kLow7) + kLow7) | word | kLow7) & ~kLow7;
}

// Those high bits gathered into the low byte, byte i (in the machine's
// order) into bit i.
constexpr uint64_t gathered(uint64_t high_bits) { return (high_bits >> 7) * 0x0102040810204080ull >> 56; }

}  // namespace haldrun::pack
