#include "engine/packed_stream.h"

#define ZSTD_STATIC_LINKING_ONLY  // a decoder in memory of our own, sized from its frame's header
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/envelope.h"
#include "engine/interleave.h"
#include "engine/report.h"
#include "host/disk.h"

namespace haldrun {

namespace {

// The reader holds one, the decoder fills the others: up to 1 MiB of the
// data stream ahead, so a stretch of long literals, which the run takes
// faster than the decoder makes them, does not catch it up.
constexpr size_t kPieces = 8;
constexpr size_t kDataPiece = 128 << 10;
constexpr size_t kCommandPiece = 64 << 10;
// The parts the data stream is joined from go round rings of their own,
// deep enough for the commands and the operands that a decoder's thread
// woken late does not hold up the join; the literals' decoder is the
// slowest, and seldom ahead.
struct Ring {
  size_t pieces, piece_size;
};
constexpr Ring kCommandPartRing = {8, 32 << 10};
constexpr Ring kOperandRing = {8, 32 << 10};
constexpr Ring kSeekRing = {4, 32 << 10};
constexpr Ring kLiteralRing = {4, 128 << 10};
constexpr size_t kInputSize = 32 << 10;
// A stream packed in fewer bytes is decoded on its reader's thread, as it
// reads: starting a thread for it would cost more than it saves.
constexpr uint64_t kOwnThreadFrom = 64 << 10;

// What fills a stream's pieces: up to size bytes, fewer only at its end.
class Filler {
 public:
  virtual ~Filler() = default;
  virtual void start() {}  // the threads of its own, if it has any
  virtual size_t fill(uint8_t* out, size_t size) = 0;
};

// The memory a frame's decoder needs, from its header; 0 for a header that
// is damaged or asks for a window past window_log, which then ends the
// frame at its first byte.
size_t decoder_size(const host::File& file, PackedPart part, int window_log) {
  uint8_t header[ZSTD_FRAMEHEADERSIZE_MAX];
  size_t want = std::min<size_t>(part.size, sizeof header);
  if (file.read_at(header, want, part.offset) != long(want)) return 0;
  ZSTD_frameHeader frame;
  if (ZSTD_getFrameHeader(&frame, header, want) != 0 || frame.frameType != ZSTD_frame) return 0;
  if (frame.windowSize > (uint64_t(1) << window_log)) return 0;
  return ZSTD_estimateDStreamSize(size_t(frame.windowSize));
}

// One zstd frame of the payload file, decoded as it is asked for. It ends
// at the end of its packed bytes, at a read that fails, or at a damage:
// what was decoded before is kept. The decoder works in memory taken here,
// on the thread that builds the streams, so that no decoder's thread maps
// memory while the others run. Buffers are left as they come, so the run
// does not wait for them to be cleared.
class FrameDecoder : public Filler {
 public:
  FrameDecoder(const host::File& file, PackedPart part, int window_log)
      : file_(file), part_(part), input_(alloc_or_abort(kInputSize)) {
    size_t size = decoder_size(file, part, window_log);
    if (size > 0) {
      workspace_ = alloc_or_abort(size);
      dctx_ = ZSTD_initStaticDCtx(workspace_.get(), size);
    }
    ended_ = !dctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, window_log));
  }

  size_t fill(uint8_t* out, size_t size) override {
    ZSTD_outBuffer to{out, size, 0};
    while (!ended_ && to.pos < to.size) {
      if (in_.pos == in_.size && !read_input()) ended_ = true;
      else if (ZSTD_isError(ZSTD_decompressStream(dctx_, &to, &in_))) ended_ = true;
    }
    return to.pos;
  }

 private:
  bool read_input() {
    uint64_t left = part_.size - consumed_;
    if (left == 0) return false;
    size_t size = size_t(std::min<uint64_t>(left, kInputSize));
    long n = file_.read_at(input_.get(), size, part_.offset + consumed_);
    if (n <= 0) return false;
    consumed_ += uint64_t(n);
    in_ = {input_.get(), size_t(n), 0};
    return true;
  }

  const host::File& file_;
  PackedPart part_;
  std::unique_ptr<uint8_t[]> input_;
  std::unique_ptr<uint8_t[]> workspace_;
  ZSTD_DCtx* dctx_ = nullptr;  // lives in workspace_
  ZSTD_inBuffer in_{nullptr, 0, 0};
  uint64_t consumed_ = 0;
  bool ended_ = false;
};

// Pieces go round a ring: the decoder fills them in order, the reader takes
// them in order and gives each back when it asks for the next. The stream
// ends at its length, or where its filler ends. Its thread runs from
// start() on; a stream of few packed bytes has one piece and no thread.
class PackedStream : public PieceSource {
 public:
  PackedStream(std::unique_ptr<Filler> filler, size_t piece_size, size_t pieces, uint32_t length, uint64_t packed)
      : filler_(std::move(filler)),
        piece_size_(piece_size),
        left_(length),
        threaded_(packed >= kOwnThreadFrom),
        pieces_(threaded_ ? pieces : 1) {
    for (Piece& piece : pieces_) piece.bytes = alloc_or_abort(piece_size);
  }

  void start() {
    filler_->start();
    if (!threaded_) return;
    try {
      thread_ = std::thread([this] { decode_all(); });
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex_);
      finished_ = true;  // no thread to decode on: the reader meets the end at once
    }
  }

  ~PackedStream() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    if (!threaded_) return fill_in_place(begin, end);
    std::unique_lock lock(mutex_);
    if (holding_) {
      holding_ = false;
      --filled_;
      read_ = (read_ + 1) % pieces_.size();
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return filled_ > 0 || finished_; });
    if (filled_ == 0) return false;
    holding_ = true;
    const Piece& piece = pieces_[read_];
    begin = piece.bytes.get();
    end = begin + piece.used;
    return true;
  }

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t used = 0;
  };

  bool fill_in_place(const uint8_t*& begin, const uint8_t*& end) {
    Piece& piece = pieces_[0];
    size_t room = std::min<size_t>(piece_size_, left_);
    piece.used = room ? filler_->fill(piece.bytes.get(), room) : 0;
    left_ -= uint32_t(piece.used);
    begin = piece.bytes.get();
    end = begin + piece.used;
    return piece.used > 0;
  }

  // Fills free pieces until the stream ends or the reader goes. The first
  // pieces are filled in part, from a sixteenth up, so that the reader
  // starts as soon as the decoder does.
  void decode_all() {
    size_t write = 0;
    size_t fill_size = std::max<size_t>(piece_size_ / 16, 1);
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ < pieces_.size() || stopping_; });
        if (stopping_) return;
      }
      Piece& piece = pieces_[write];
      size_t room = std::min<size_t>(fill_size, left_);
      piece.used = room ? filler_->fill(piece.bytes.get(), room) : 0;
      left_ -= uint32_t(piece.used);
      bool more = piece.used == room && left_ > 0;
      fill_size = std::min(fill_size * 2, piece_size_);
      std::lock_guard lock(mutex_);
      if (piece.used > 0) {
        ++filled_;
        write = (write + 1) % pieces_.size();
      }
      if (!more) finished_ = true;
      changed_.notify_all();
      if (!more) return;
    }
  }

  std::unique_ptr<Filler> filler_;
  size_t piece_size_;
  uint32_t left_;  // of the stream's length, not yet decoded
  bool threaded_;
  std::vector<Piece> pieces_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;  // pieces decoded and not yet given back, the held one included
  size_t read_ = 0;    // the piece the reader holds or takes next
  bool holding_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A part the data stream is joined from, decoded on a thread of its own:
// the join then waits for no decoder, the literals' least of all. A part's
// length is not kept; it ends where its frame does.
std::unique_ptr<PackedStream> part_stream(const host::File& file, PackedPart part, int window_log, Ring ring) {
  return std::make_unique<PackedStream>(std::make_unique<FrameDecoder>(file, part, window_log), ring.piece_size,
                                        ring.pieces, UINT32_MAX, part.size);
}

class DataJoiner : public Filler {
 public:
  DataJoiner(const host::File& file, PackedPart commands, const PackedDataParts& parts)
      : commands_(part_stream(file, commands, kCommandWindowLog, kCommandPartRing)),
        operands_(part_stream(file, parts.operands, kOperandWindowLog, kOperandRing)),
        seeks_(part_stream(file, parts.seeks, kSeekWindowLog, kSeekRing)),
        literals_(part_stream(file, parts.literals, kLiteralWindowLog, kLiteralRing)),
        join_(*commands_, {*operands_, *seeks_, *literals_}) {}
  void start() override {
    literals_->start();  // the slowest first
    commands_->start();
    operands_->start();
    seeks_->start();
  }
  size_t fill(uint8_t* out, size_t size) override { return join_.fill(out, size); }

 private:
  std::unique_ptr<PackedStream> commands_, operands_, seeks_, literals_;
  Interleaver join_;
};

}  // namespace

PackedStreams decode_streams(const host::File& commands_file, const host::File& data_file, const PackedLayout& layout) {
  const PackedDataParts& parts = layout.data;
  uint64_t packed = uint64_t(parts.operands.size) + parts.seeks.size + parts.literals.size + layout.commands.size;
  auto data = std::make_unique<PackedStream>(std::make_unique<DataJoiner>(data_file, layout.commands, parts),
                                             kDataPiece, kPieces, layout.data_length, packed);
  auto commands =
      std::make_unique<PackedStream>(std::make_unique<FrameDecoder>(commands_file, layout.commands, kCommandWindowLog),
                                     kCommandPiece, kPieces, layout.command_length, layout.commands.size);
  data->start();
  commands->start();
  return {std::move(commands), std::move(data)};
}

}  // namespace haldrun
