// A file's identity: its length and CRC (the variant of engine/format.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/format.h"
#include "host/dos_path.h"

namespace haldrun {

// The classic byte table of the CRC; entry 1 is 0x77073096. The stamp itself
// is computed by the accelerated crc_extend, which this table checks.
using CrcTable = std::array<uint32_t, 256>;
void build_crc_table(CrcTable& table);
uint32_t crc_by_table(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t size);

// The stamp of a DOS path; (0, 0) when it cannot be opened for reading.
FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths = nullptr);

}  // namespace haldrun
