/*
 * Decodes a payload's frames one after another with a single decoder, then joins the operands,
 * seeks, literals and names into the data stream by walking the decoded commands. The two streams
 * handed out share one WholePayload, and whichever is read first makes it decode for both. Their
 * pieces point into its memory, so they stay valid as long as either stream lives. Nothing here
 * locks: both streams are to be read on one thread.
 */
#include "engine/packed/packed_at_once.h"

#include <zstd.h>

#include <algorithm>
#include <span>

#include "engine/packed/decoder_memory.h"
#include "engine/format/envelope.h"
#include "engine/format/interleave.h"
#include "engine/packed/zstd_frame.h"

namespace haldrun {

namespace {

struct Frame {
  PackedPart part;
  int window_log;
  FrameHeader header;
  uint64_t most;  // bytes of the stream it can hold
  // The smaller of the two bounds the buffer: a frame that claims 1,000,000 bytes for a stream of
  // 4,096 gets 4,096.
  size_t room() const { return size_t(std::min(header.content_size, most)); }
};

// Everything decoded at the first read; the streams' pieces are views of it.
class WholePayload {
 public:
  WholePayload(const host::File& file, const PackedLayout& layout) : file_(file), layout_(layout) {}

  std::span<const uint8_t> commands() {
    decode();
    return commands_;
  }
  std::span<const uint8_t> data() {
    decode();
    return data_;
  }

 private:
  void decode();
  std::span<const uint8_t> decode_frame(const Frame& frame, DecoderMemory& memory, ZSTD_DCtx* dctx);

  // Kept by reference and read only at the first read, so the file must outlive that.
  const host::File& file_;
  PackedLayout layout_;
  // Also the mark that decode() has run.
  std::unique_ptr<DecoderMemory> memory_;
  std::span<const uint8_t> commands_, data_;
};

// A frame into a buffer of its own, as far as it decodes.
std::span<const uint8_t> WholePayload::decode_frame(const Frame& frame, DecoderMemory& memory, ZSTD_DCtx* dctx) {
  uint8_t* input = memory.take(frame.part.size);
  uint8_t* out = memory.take(frame.room());
  if (frame.header.decoder_size == 0) return {};
  if (file_.read_at(input, frame.part.size, frame.part.offset) != long(frame.part.size)) return {};
  // An earlier frame may have stopped midway, its room full or its bytes damaged; zstd refuses a
  // new parameter until that session is dropped.
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, frame.window_log))) return {};
  ZSTD_inBuffer in{input, frame.part.size, 0};
  ZSTD_outBuffer to{out, frame.room(), 0};
  while (to.pos < to.size) {
    // A truncated frame moves neither position; without this check the loop would not end.
    size_t before = to.pos + in.pos;
    if (ZSTD_isError(ZSTD_decompressStream(dctx, &to, &in)) || to.pos + in.pos == before) break;
  }
  return {out, to.pos};
}

void WholePayload::decode() {
  if (memory_) return;
  const PackedLayout& l = layout_;
  auto frame = [&](PackedPart part, int window_log, uint64_t most) {
    return Frame{part, window_log, read_frame_header(file_, part, window_log), most};
  };
  // The order counts: the indexes of decoded below follow it.
  const Frame frames[] = {
      frame(l.commands, kCommandWindowLog, l.command_length), frame(l.data.operands, kOperandWindowLog, l.data_length),
      frame(l.data.seeks, kSeekWindowLog, l.data_length), frame(l.data.literals, kLiteralWindowLog, l.data_length),
      frame(l.data.names, kOperandWindowLog, l.modelled_operands ? l.data_length : 0)};
  // The frames take turns in one workspace, so the largest counts once; their buffers all live
  // until the join, so those add up. Each take() below must have its rounded size in this sum.
  size_t workspace = 0, need = DecoderMemory::rounded(l.data_length);
  for (const Frame& f : frames) {
    workspace = std::max(workspace, f.header.decoder_size);
    need += DecoderMemory::rounded(f.part.size) + DecoderMemory::rounded(f.room());
  }
  need += DecoderMemory::rounded(workspace);
  memory_ = std::make_unique<DecoderMemory>(need);
  ZSTD_DCtx* dctx = make_decoder(memory_->take(workspace), workspace, kLiteralWindowLog);
  std::span<const uint8_t> decoded[5];
  // A frame skipped here leaves an empty span, which the join reads as a part that has ended.
  for (int i = 0; i < 5; ++i)
    if (dctx && frames[i].part.size > 0) decoded[i] = decode_frame(frames[i], *memory_, dctx);
  commands_ = decoded[0];
  SpanSource walked(commands_), operands(decoded[1]), seeks(decoded[2]), literals(decoded[3]), names(decoded[4]);
  Interleaver join(walked, {operands, seeks, literals, &names}, l.filtered_literals, l.modelled_operands);
  uint8_t* data = memory_->take(l.data_length);
  // As long as what the join made, which may be less than data_length.
  data_ = {data, join.fill(data, l.data_length)};
}

// One stream of the whole payload, as one piece.
class WholeStream : public PieceSource {
 public:
  using Part = std::span<const uint8_t> (WholePayload::*)();
  WholeStream(std::shared_ptr<WholePayload> whole, Part part) : whole_(std::move(whole)), part_(part) {}
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    if (given_) return false;
    given_ = true;
    std::span<const uint8_t> bytes = (*whole_.*part_)();
    begin = bytes.data();
    end = begin + bytes.size();
    return !bytes.empty();
  }

 private:
  std::shared_ptr<WholePayload> whole_;
  Part part_;
  bool given_ = false;
};

}  // namespace

PackedStreams decode_at_once(const host::File& file, const PackedLayout& layout) {
  auto whole = std::make_shared<WholePayload>(file, layout);
  return {std::make_unique<WholeStream>(whole, &WholePayload::commands),
          std::make_unique<WholeStream>(whole, &WholePayload::data)};
}

}  // namespace haldrun
