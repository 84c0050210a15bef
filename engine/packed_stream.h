// The streams of a compressed payload, each decoded on a thread of its own
// a few pieces ahead of the run that reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/piece_source.h"
#include "host/file.h"

namespace haldrun {

// A packed part of the payload file: where it starts and how long it is.
struct PackedPart {
  uint64_t offset;
  uint32_t size;
};

// The command stream, length bytes once decoded. file is the payload file,
// read at offsets, owned by the caller, which outlives the decoder. nullptr where this build has no
// decoder: it carries plain payloads only, and a compressed one is then a
// read error.
std::unique_ptr<PieceSource> decode_commands(const host::File& file, PackedPart commands, uint32_t length);

// The data stream's packed parts (interleave.h).
struct PackedDataParts {
  PackedPart operands, seeks, literals;
};

// The data stream, length bytes, joined from its parts on a walk of the
// command stream, which it decodes once more for that.
std::unique_ptr<PieceSource> decode_data(const host::File& file, PackedPart commands, const PackedDataParts& parts, uint32_t length);

}  // namespace haldrun
