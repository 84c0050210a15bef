// The stamp's CRC (engine/format.h) in two ways that give the same value:
// carry-less multiplication folding where the processor has it, and eight
// byte tables otherwise. crc_extend picks one the first time it is called.
#pragma once

#include <cstddef>
#include <cstdint>

namespace haldrun::crc {

uint32_t extend_by_tables(uint32_t crc, const uint8_t* data, size_t size);

// Whether this processor can run extend_folded (PCLMULQDQ and SSE4.1).
bool folding_available();
uint32_t extend_folded(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace haldrun::crc
