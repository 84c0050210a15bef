// Which bytes of a word are zero, exactly, whatever the bytes around them.
#include "pack/byte_masks.h"

#include <gtest/gtest.h>

#include <random>

namespace haldrun::pack::testing {
namespace {

TEST(ByteMasksTest, EachZeroByteAndNoOtherIsFound) {
  std::mt19937_64 rng(9);
  for (int trial = 0; trial < 20000; ++trial) {
    // Bytes of 0, 1, 0x80 and 0xFF next to zeros are where a borrow or a
    // carry would cross into a neighbour.
    static constexpr uint8_t kBytes[] = {0, 1, 0x7F, 0x80, 0x81, 0xFF};
    uint64_t word = 0, high = 0, bits = 0;
    for (int i = 0; i < 8; ++i) {
      uint8_t b = trial % 2 ? kBytes[rng() % 6] : uint8_t(rng());
      word |= uint64_t(b) << (8 * i);
      if (b == 0) high |= uint64_t(0x80) << (8 * i), bits |= uint64_t(1) << i;
    }
    ASSERT_EQ(zero_bytes(word), high) << std::hex << word;
    ASSERT_EQ(gathered(high), bits) << std::hex << word;
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
