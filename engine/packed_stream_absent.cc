// A build without a decoder (HALDRUN_ZSTD off) carries plain payloads only.
#include "engine/packed_stream.h"

namespace haldrun {

std::unique_ptr<PieceSource> decode_commands(const host::File&, PackedPart, uint32_t) { return nullptr; }
std::unique_ptr<PieceSource> decode_data(const host::File&, PackedPart, const PackedDataParts&, uint32_t) { return nullptr; }

}  // namespace haldrun
