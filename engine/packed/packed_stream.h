// The streams of a compressed payload, decoded ahead of the run that reads
// them: each part of the data stream decoded on a thread of its own and
// joined on another, ahead of the run, the command stream decoded once for
// the run and the join; or, for a payload of few packed bytes, both decoded
// whole at the first read.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/format/envelope.h"
#include "engine/format/piece_source.h"
#include "host/file.h"

namespace haldrun {

// A packed part of the payload file: where it starts and how long it is.
struct PackedPart {
  uint64_t offset;
  uint32_t size;
};

// The data stream's packed parts (interleave.h).
struct PackedDataParts {
  PackedPart operands, seeks, literals;
  PackedPart names{};  // with the names and stamps modelled, the names' frame (envelope.h)
};

struct PackedLayout {
  PackedPart commands;
  PackedDataParts data;
  uint32_t command_length;  // of the command stream, decoded
  uint32_t data_length;     // of the data stream, joined
  LiteralDeal literal_deal{};
  bool filtered_literals = false;  // each target's literal filter in the operands (literal_filter.h)
  bool modelled_operands = false;  // the names and stamps coded (operand_model.h)
};

// The command stream, and the data stream joined from its parts on a walk
// of the command stream, which it decodes once more for that.
struct PackedStreams {
  std::unique_ptr<PieceSource> commands, data;
};

// Whether the data stream is joined ahead of the run, on a thread of its
// own, where the process may run on processors: on two, only for a payload
// dense in commands.
bool joins_ahead(unsigned processors, uint32_t command_length, uint32_t data_length);

// Both streams, read from the payload files at offsets; each file is owned
// by the caller and outlives the decoders. All of their memory is taken
// before the first decoder starts, so none of them waits on another's.
// nullptr streams where this build has no decoder: it carries plain
// payloads only, and a compressed one is then a read error.
PackedStreams decode_streams(const host::File& commands_file, const host::File& data_file, const PackedLayout& layout);

}  // namespace haldrun
