// The classic byte table of the stamp's CRC; entry 1 is 0x77073096. Stamps
// are computed by the accelerated crc_extend (engine/format/format.h); this table,
// one byte at a time, is what that routine is checked against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace haldrun {

using CrcTable = std::array<uint32_t, 256>;
void build_crc_table(CrcTable& table);
uint32_t crc_by_table(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t size);

}  // namespace haldrun
