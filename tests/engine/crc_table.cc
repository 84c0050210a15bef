/*
 * Builds the lookup table of a low-bit-first CRC and runs bytes through it; callers must fill the
 * table with build_crc_table before the first lookup.
 */
#include "tests/engine/crc_table.h"

#include "engine/format/format.h"

namespace haldrun {

void build_crc_table(CrcTable& table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1) ? (x >> 1) ^ kCrcPolynomial : x >> 1;
    table[i] = x;
  }
}

uint32_t crc_by_table(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t size) {
  // Nothing is inverted at either end, so crc may be an earlier result.
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace haldrun
