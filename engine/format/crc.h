// The stamp's CRC (engine/format/format.h) in three ways that give the same
// value: carry-less multiplication folding, 512 bits at a time where the
// processor has it (VPCLMULQDQ, AVX-512) or 128 bits, and eight byte tables
// otherwise. crc_extend uses the one picked at start-up from what the
// processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace haldrun::crc {

uint32_t extend_by_tables(uint32_t crc, const uint8_t* data, size_t size);

// Whether this processor can run extend_folded (PCLMULQDQ and SSE4.1).
bool folding_available();
uint32_t extend_folded(uint32_t crc, const uint8_t* data, size_t size);

// Whether this processor and its system can run extend_wide (VPCLMULQDQ on
// AVX-512 registers, which the system saves).
bool wide_folding_available();
uint32_t extend_wide(uint32_t crc, const uint8_t* data, size_t size);

// The CRC of A then B from the CRCs of each (B's taken from 0) and B's
// length: the register is linear, so parts of a file can be summed apart.
uint32_t combine(uint32_t first, uint32_t second, uint64_t second_size);

}  // namespace haldrun::crc
