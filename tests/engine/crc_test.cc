// Both ways of the stamp's CRC against the plain bit-at-a-time definition,
// over lengths around every block size the folding uses and every alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/format/crc.h"
#include "engine/format/format.h"

namespace haldrun {
namespace {

// The reference the other routines are held to: each byte enters at the low end and is divided out
// bit by bit. With no inversion at start or end, a result can be passed back in as crc to go on,
// and size 0 returns crc unchanged.
uint32_t crc_bitwise(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kCrcPolynomial : crc >> 1;
  }
  return crc;
}

struct Way {
  const char* name;
  uint32_t (*extend)(uint32_t, const uint8_t*, size_t);
};

// The folding routines join the list only where their availability checks pass, so elsewhere the
// tests cover fewer ways instead of calling code the machine can't run.
std::vector<Way> ways() {
  std::vector<Way> all = {{"tables", crc::extend_by_tables}};
  if (crc::folding_available()) all.push_back({"folded", crc::extend_folded});
  if (crc::wide_folding_available()) all.push_back({"wide", crc::extend_wide});
  return all;
}

TEST(CrcRoutines, AgreeWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 rng(15);
  // Room for the longest length, 70000, begun at the largest offset, 15.
  std::vector<uint8_t> buffer(70000 + 64);
  for (auto& b : buffer) b = uint8_t(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255u, 256u, 257u, 271u, 272u, 511u, 512u, 513u, 767u, 1023u, 1024u, 4096u, 4111u, 65536u, 70000u})
    lengths.push_back(n);
  for (const Way& way : ways()) {
    // Sixteen offsets in a row meet every address modulo 16, wherever the vector's own memory
    // starts.
    for (size_t align = 0; align < 16; ++align) {
      for (size_t n : lengths) {
        const uint8_t* p = buffer.data() + align;
        // A fresh starting value each time also tests how a routine takes in an earlier CRC, which
        // starting from 0 would not show.
        uint32_t seed = uint32_t(rng());
        ASSERT_EQ(way.extend(seed, p, n), crc_bitwise(seed, p, n)) << way.name << " length " << n << " at +" << align;
      }
    }
  }
}

TEST(CrcRoutines, KnownValuesAndExtensionPieceByPiece) {
  const auto* check = reinterpret_cast<const uint8_t*>("123456789");
  std::vector<uint8_t> zeros(1000, 0), ones(1000, 0xFF);
  for (const Way& way : ways()) {
    EXPECT_EQ(way.extend(0, check, 9), 0x2DFD2D88u) << way.name;
    // A zero register stays zero over zero bytes, so this sum can't tell lengths apart; the 0xFF
    // bytes below can.
    EXPECT_EQ(way.extend(0, zeros.data(), zeros.size()), 0u) << way.name;
    EXPECT_EQ(way.extend(0, ones.data(), ones.size()), crc_bitwise(0, ones.data(), ones.size())) << way.name;
    uint32_t whole = way.extend(0, ones.data(), ones.size());
    uint32_t pieces = 0;
    // Pieces of 1, 3, 7, 15 bytes and so on start at 0, 1, 4, 11 up to 502, where min cuts the
    // step of 511 to the 498 bytes left.
    for (size_t at = 0, step = 1; at < ones.size(); at += step, step = step * 2 + 1)
      pieces = way.extend(pieces, ones.data() + at, std::min(step, ones.size() - at));
    EXPECT_EQ(pieces, whole) << way.name;
  }
  EXPECT_EQ(crc_extend(0, check, 9), 0x2DFD2D88u);
}

// Parts summed apart, as a large file's stamp is, give the CRC of the whole.
TEST(CrcRoutines, CombinedPartsGiveTheWhole) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(300000);
  for (auto& b : data) b = uint8_t(rng());
  uint32_t whole = crc_bitwise(0, data.data(), data.size());
  // Splits at 0 and at data.size() leave one part empty, with a CRC of 0; combine must then give
  // back the other part's CRC.
  for (size_t split : {size_t(0), size_t(1), size_t(15), size_t(4096), size_t(123457), data.size() - 1, data.size()}) {
    uint32_t first = crc_extend(0, data.data(), split);
    uint32_t second = crc_extend(0, data.data() + split, data.size() - split);
    // The second part was summed from 0, not from first, so combine needs its length to carry
    // first past that many bytes.
    EXPECT_EQ(crc::combine(first, second, data.size() - split), whole) << "split at " << split;
  }
  // Zeros from 0 sum to 0: combining with them is extending by them.
  std::vector<uint8_t> zeros(1 << 20, 0);
  EXPECT_EQ(crc::combine(whole, 0, zeros.size()), crc_extend(whole, zeros.data(), zeros.size()));
}

}  // namespace
}  // namespace haldrun
