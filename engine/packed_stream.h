// A compressed stream of the payload, decoded on a thread of its own a few
// pieces ahead of the run that reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/payload.h"

namespace haldrun {

struct PackedStreamPlace {
  int fd;                // the payload file, read with pread; owned by the caller
  uint64_t offset;       // of the packed bytes in the file
  uint32_t packed_size;  // their count
  uint32_t size;         // of the stream once decoded
  size_t piece_size;     // of each piece handed to the reader
};

// The decoder of one stream; nullptr where this build has none (it then
// carries plain payloads only, and a compressed one is a read error).
std::unique_ptr<StreamSource> decode_packed_stream(const PackedStreamPlace& place);

}  // namespace haldrun
