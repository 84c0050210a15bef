// A build without a decoder (HALDRUN_ZSTD off) carries plain payloads only.
#include "engine/packed_stream.h"

namespace haldrun {

std::unique_ptr<StreamSource> decode_packed_stream(const PackedStreamPlace&) { return nullptr; }

}  // namespace haldrun
