// One zstd frame decoded on a thread of its own straight into a ring that
// is its window too: the reader takes the bytes where the decoder left
// them, and the decoder runs up to a window ahead of it, in no more memory
// than the window it needs anyway. A frame that decodes slower than the
// run takes its bytes (the literals) then keeps decoding while the run
// goes through a stretch of copies, or stamps an old file.
#pragma once

#include <zstd.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/packed/decoder_memory.h"
#include "engine/format/piece_source.h"
#include "engine/packed/zstd_frame.h"
#include "host/thread.h"

namespace haldrun {

class FrameRing : public StartedSource {
 public:
  // The memory the ring of header's frame takes, its decoder's included;
  // 0 where the header gets no decoder.
  static size_t memory_needed(const FrameHeader& header);

  // The frame of part, whose header (read before) is header, up to length
  // bytes; a frame whose header then says otherwise ends at its first
  // byte. The memory is held by held, when given, until the ring goes.
  FrameRing(const host::File& file, PackedPart part, int window_log, const FrameHeader& header, DecoderMemory& memory,
            uint64_t length = UINT64_MAX, std::shared_ptr<DecoderMemory> held = nullptr);
  ~FrameRing() override;
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // A thread the system will not start ends the run at the first read
  // ("out of memory"): the decoder waits on its reader, and cannot run on
  // the reader's thread.
  void start() override;
  // The bytes decoded since the last piece, as far as the ring runs on
  // unbroken; the last piece is given back. False at the frame's end, or
  // where it is damaged.
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override { return next_piece_most(begin, end, UINT64_MAX); }
  // As next_piece, of at most most bytes (at least 1).
  bool next_piece_most(const uint8_t*& begin, const uint8_t*& end, uint64_t most);

 private:
  bool have(size_t size);
  bool read_header();
  uint8_t* room(size_t& capacity);
  void publish(size_t size);
  void decode_all();
  void skip_turn_end();
  // Where the bytes the reader may take next end.
  uint64_t readable_end() const;

  std::shared_ptr<DecoderMemory> held_;  // goes after the thread
  const host::File& file_;
  PackedPart part_;
  int window_log_;
  uint64_t window_size_;
  // The ring: bytes are placed at positions counted from the frame's
  // start, position p at ring_[p % size_]. A ring that wraps leaves the
  // end of a turn unused where a block would not fit; where the frame's
  // content fits whole, it is laid out flat and never wraps.
  uint8_t* ring_;
  size_t size_;
  bool wraps_;
  size_t block_most_ = 0;
  ZSTD_DCtx* dctx_ = nullptr;  // lives in the decoders' memory
  uint8_t* input_;
  size_t input_at_ = 0, input_end_ = 0;
  uint64_t consumed_ = 0;  // of the packed bytes, read into input_
  uint64_t written_ = 0;   // the decoder's position
  uint64_t left_;          // of the length, not yet decoded

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t decoded_ = 0;   // the bytes up to here are the reader's
  uint64_t released_ = 0;  // the reader gave back the bytes before this
  uint64_t held_end_ = 0;  // of the piece the reader holds
  // Where the data of a turn ends, once the decoder went on to the next:
  // indexed by turn % 2, and a turn's only when it falls within that turn.
  uint64_t turn_end_[2] = {0, 0};
  bool unstarted_ = false;  // the system would not start the thread
  bool finished_ = false;
  bool stopping_ = false;
  host::OwnedThread thread_;
};

}  // namespace haldrun
