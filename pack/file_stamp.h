// A file's stamp as a payload's checks carry it, from its bytes.
#pragma once

#include <cstdint>
#include <span>

#include "engine/format/crc.h"
#include "engine/format/format.h"

namespace haldrun::pack {

// An empty buffer's data() may be null, which crc_extend does not take as
// an empty buffer; the CRC of nothing is the initial 0.
inline FileStamp stamp_of(std::span<const uint8_t> bytes) {
  return {uint32_t(bytes.size()), bytes.empty() ? 0 : crc_extend(0, bytes.data(), bytes.size())};
}

}  // namespace haldrun::pack
