// What every decoder of a compressed payload's frames needs: the memory
// for a frame's decoder, read from its header, and the decoder made in it.
#pragma once

#include <zstd.h>

#include <cstddef>

#include "engine/packed/decoder_memory.h"
#include "engine/packed/packed_stream.h"

namespace haldrun {

struct FrameHeader {
  size_t decoder_size = 0;             // 0: a damaged header, or a window past the limit
  uint64_t content_size = UINT64_MAX;  // UINT64_MAX where the header does not say
  uint64_t window_size = 0;            // with a decoder_size only
};

// The frame's header, read from its first bytes; a frame that asks for a
// window past window_log gets no decoder, and ends at its first byte.
FrameHeader read_frame_header(const host::File& file, PackedPart part, int window_log);

// A decoder in size bytes at workspace (8-byte aligned), refusing windows
// past window_log; nullptr where the memory does not do.
ZSTD_DCtx* make_decoder(uint8_t* workspace, size_t size, int window_log);

// One zstd frame of the payload file, decoded as it is asked for. It ends
// at the end of its packed bytes, at a read that fails, or at a damage:
// what was decoded before is kept. The decoder works in memory taken on
// the thread that builds the streams, so that no decoder's thread maps
// memory while the others run.
class FrameDecoder {
 public:
  // Input is read up to kInputSize bytes at a time. With stable_output the frame
  // is decoded straight into one buffer, the same at every step, that
  // holds all of it.
  static constexpr size_t kInputSize = 32 << 10;
  FrameDecoder(const host::File& file, PackedPart part, int window_log, size_t decoder_size, DecoderMemory& memory,
               bool stable_output = false);

  // Up to size bytes into out; fewer only where the frame ends.
  size_t fill(uint8_t* out, size_t size);
  // Decodes into to what one read of input gives; false once the frame
  // has ended, or to is full.
  bool step(ZSTD_outBuffer& to);

 private:
  bool read_input();

  const host::File& file_;
  PackedPart part_;
  uint8_t* input_;
  ZSTD_DCtx* dctx_ = nullptr;  // lives in the decoders' memory
  ZSTD_inBuffer in_{nullptr, 0, 0};
  uint64_t consumed_ = 0;
  // The first reads are short, so that the first bytes come soon.
  size_t input_step_ = 4 << 10;
  bool ended_ = false;
};

}  // namespace haldrun
