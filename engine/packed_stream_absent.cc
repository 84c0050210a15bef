// A build without a decoder (HALDRUN_ZSTD off) carries plain payloads only.
#include "engine/packed_stream.h"

namespace haldrun {

std::unique_ptr<PieceSource> decode_commands(int, PackedPart, uint32_t) { return nullptr; }
std::unique_ptr<PieceSource> decode_data(int, PackedPart, const PackedDataParts&, uint32_t) { return nullptr; }

}  // namespace haldrun
