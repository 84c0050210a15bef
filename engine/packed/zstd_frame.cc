// A decoder in memory of our own, sized from its frame's header.
#define ZSTD_STATIC_LINKING_ONLY
#include "engine/packed/zstd_frame.h"

#include <algorithm>

namespace haldrun {

// Only a standard zstd frame with a complete header gets past these checks. A part shorter than
// the largest possible header is read whole, so a 10-byte part asks for 10 bytes. A nonzero result
// from ZSTD_getFrameHeader covers both an error and a header cut short.
FrameHeader read_frame_header(const host::File& file, PackedPart part, int window_log) {
  uint8_t header[ZSTD_FRAMEHEADERSIZE_MAX];
  size_t want = std::min<size_t>(part.size, sizeof header);
  if (file.read_at(header, want, part.offset) != long(want)) return {};
  ZSTD_frameHeader frame;
  if (ZSTD_getFrameHeader(&frame, header, want) != 0 || frame.frameType != ZSTD_frame) return {};
  // The limit itself is allowed: with a window_log of 20, a window of 1048576 bytes passes and
  // anything larger is refused.
  if (frame.windowSize > (uint64_t(1) << window_log)) return {};
  FrameHeader h;
  h.decoder_size = ZSTD_estimateDStreamSize(size_t(frame.windowSize));
  h.window_size = frame.windowSize;
  if (frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) h.content_size = frame.frameContentSize;
  return h;
}

ZSTD_DCtx* make_decoder(uint8_t* workspace, size_t size, int window_log) {
  if (size == 0) return nullptr;
  ZSTD_DCtx* dctx = ZSTD_initStaticDCtx(workspace, size);
  if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log))) return nullptr;
  return dctx;
}

FrameDecoder::FrameDecoder(const host::File& file, PackedPart part, int window_log, size_t decoder_size,
                           DecoderMemory& memory, bool stable_output)
    : file_(file), part_(part), input_(memory.take(kInputSize)) {
  if (decoder_size > 0) dctx_ = make_decoder(memory.take(decoder_size), decoder_size, window_log);
  if (dctx_ && stable_output && ZSTD_isError(ZSTD_DCtx_setParameter(dctx_, ZSTD_d_stableOutBuffer, 1))) dctx_ = nullptr;
  // With no decoder the frame starts out ended, so step() returns before it can hand a null dctx_
  // to zstd, and fill() returns 0.
  ended_ = !dctx_;
}

size_t FrameDecoder::fill(uint8_t* out, size_t size) {
  ZSTD_outBuffer to{out, size, 0};
  while (step(to)) {}
  return to.pos;
}

bool FrameDecoder::step(ZSTD_outBuffer& to) {
  if (ended_ || to.pos == to.size) return false;
  if (in_.pos == in_.size && !read_input()) ended_ = true;
  else if (ZSTD_isError(ZSTD_decompressStream(dctx_, &to, &in_))) ended_ = true;
  return !ended_ && to.pos < to.size;
}

bool FrameDecoder::read_input() {
  uint64_t left = part_.size - consumed_;
  if (left == 0) return false;
  size_t size = size_t(std::min<uint64_t>(left, input_step_));
  // Reads grow from 4 to 8, 16 and then 32 KiB, where they stay, since input_ holds no more.
  input_step_ = std::min(input_step_ * 2, kInputSize);
  long n = file_.read_at(input_, size, part_.offset + consumed_);
  if (n <= 0) return false;
  // Counts what arrived, not what was asked for, so after a short read the next one continues at
  // the right offset.
  consumed_ += uint64_t(n);
  in_ = {input_, size_t(n), 0};
  return true;
}

}  // namespace haldrun
