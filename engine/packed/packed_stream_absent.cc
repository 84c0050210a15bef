// A build without a decoder (HALDRUN_ZSTD off) carries plain payloads only.
#include "engine/packed/packed_stream.h"

namespace haldrun {

PackedStreams decode_streams(const host::File&, const host::File&, const PackedLayout&) { return {}; }

}  // namespace haldrun
