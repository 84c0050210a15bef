// Literals dealt into several frames (LiteralDeal), each decoded on a
// thread of its own into its own ring, and read again in chunks from the
// rings in turn: a long literals part decoded in a fraction of the time one
// frame takes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/format/envelope.h"
#include "engine/packed/frame_ring.h"

namespace haldrun {

struct DealtFrame {
  PackedPart part;
  FrameHeader header;
};

// The frames of a dealt literals part, from its table and their headers;
// none where they do not hold together: lengths that do not fill the part,
// a header that does not give its content size or asks for a window past
// the limit, content sizes that are not the deal's of their sum, or more
// literals than the data stream holds.
std::vector<DealtFrame> plan_dealt(const host::File& file, PackedPart part, const LiteralDeal& deal,
                                   uint64_t data_length);
size_t dealt_memory(const std::vector<DealtFrame>& frames);

class DealtLiterals : public StartedSource {
 public:
  // No frames: a stream that ends at its first byte.
  DealtLiterals(const host::File& file, const std::vector<DealtFrame>& frames, const LiteralDeal& deal,
                DecoderMemory& memory);
  void start() override;
  // The current chunk's next bytes, from its frame's ring; false where that
  // frame ends, early or at the literals' end.
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override;

 private:
  std::vector<std::unique_ptr<FrameRing>> rings_;
  uint64_t chunk_;
  size_t current_ = 0;
  uint64_t chunk_left_;
};

}  // namespace haldrun
