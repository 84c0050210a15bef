#include "engine/packed_stream.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/envelope.h"
#include "engine/interleave.h"
#include "engine/report.h"
#include "host/disk.h"

namespace haldrun {

namespace {

// The reader holds one, the decoder fills the others: up to 2 MiB of the
// data stream ahead, so a stretch of long literals, which the run takes
// faster than the decoder makes them, does not catch it up.
constexpr size_t kPieces = 8;
constexpr size_t kDataPiece = 256 << 10;
constexpr size_t kCommandPiece = 64 << 10;
constexpr size_t kPartPiece = 64 << 10;  // of the parts the data stream is joined from
constexpr size_t kInputSize = 128 << 10;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// What fills a stream's pieces: up to size bytes, fewer only at its end.
class Filler {
 public:
  virtual ~Filler() = default;
  virtual size_t fill(uint8_t* out, size_t size) = 0;
};

// One zstd frame of the payload file, decoded as it is asked for. It ends
// at the end of its packed bytes, at a read that fails, or at a damage:
// what was decoded before is kept. Buffers are left as they come, so the
// run does not wait for them to be cleared.
class FrameDecoder : public Filler {
 public:
  FrameDecoder(const host::File& file, PackedPart part, int window_log)
      : file_(file), part_(part), input_(alloc_or_abort(kInputSize)), dctx_(ZSTD_createDCtx()) {
    ended_ = !dctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, window_log));
  }

  size_t fill(uint8_t* out, size_t size) override {
    ZSTD_outBuffer to{out, size, 0};
    while (!ended_ && to.pos < to.size) {
      if (in_.pos == in_.size && !read_input())
        ended_ = true;
      else if (ZSTD_isError(ZSTD_decompressStream(dctx_.get(), &to, &in_)))
        ended_ = true;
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
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  uint64_t consumed_ = 0;
  bool ended_ = false;
};

// A part the data stream is joined from, a piece at a time.
class PartPieces : public PieceSource {
 public:
  PartPieces(const host::File& file, PackedPart part, int window_log)
      : frame_(file, part, window_log), buffer_(alloc_or_abort(kPartPiece)) {}
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    size_t n = frame_.fill(buffer_.get(), kPartPiece);
    begin = buffer_.get();
    end = begin + n;
    return n > 0;
  }

 private:
  FrameDecoder frame_;
  std::unique_ptr<uint8_t[]> buffer_;
};

class DataJoiner : public Filler {
 public:
  DataJoiner(const host::File& file, PackedPart commands, const PackedDataParts& parts)
      : commands_(file, commands, kCommandWindowLog),
        operands_(file, parts.operands, kOperandWindowLog),
        seeks_(file, parts.seeks, kSeekWindowLog),
        literals_(file, parts.literals, kLiteralWindowLog),
        join_(commands_, {operands_, seeks_, literals_}) {}
  size_t fill(uint8_t* out, size_t size) override { return join_.fill(out, size); }

 private:
  PartPieces commands_, operands_, seeks_, literals_;
  Interleaver join_;
};

// Pieces go round a ring: the decoder fills them in order, the reader takes
// them in order and gives each back when it asks for the next. The stream
// ends at its length, or where its filler ends.
class PackedStream : public PieceSource {
 public:
  PackedStream(std::unique_ptr<Filler> filler, size_t piece_size, uint32_t length)
      : filler_(std::move(filler)), piece_size_(piece_size), left_(length) {
    for (Piece& piece : pieces_) piece.bytes = alloc_or_abort(piece_size);
    try {
      thread_ = std::thread([this] { decode_all(); });
    } catch (const std::system_error&) {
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
    std::unique_lock lock(mutex_);
    if (holding_) {
      holding_ = false;
      --filled_;
      read_ = (read_ + 1) % kPieces;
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

  // Fills free pieces until the stream ends or the reader goes.
  void decode_all() {
    size_t write = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ < kPieces || stopping_; });
        if (stopping_) return;
      }
      Piece& piece = pieces_[write];
      size_t room = std::min<size_t>(piece_size_, left_);
      piece.used = room ? filler_->fill(piece.bytes.get(), room) : 0;
      left_ -= uint32_t(piece.used);
      bool more = piece.used == piece_size_ && left_ > 0;
      std::lock_guard lock(mutex_);
      if (piece.used > 0) {
        ++filled_;
        write = (write + 1) % kPieces;
      }
      if (!more) finished_ = true;
      changed_.notify_all();
      if (!more) return;
    }
  }

  std::unique_ptr<Filler> filler_;
  size_t piece_size_;
  uint32_t left_;  // of the stream's length, not yet decoded
  Piece pieces_[kPieces];

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0;  // pieces decoded and not yet given back, the held one included
  size_t read_ = 0;    // the piece the reader holds or takes next
  bool holding_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PieceSource> decode_commands(const host::File& file, PackedPart commands, uint32_t length) {
  return std::make_unique<PackedStream>(std::make_unique<FrameDecoder>(file, commands, kCommandWindowLog),
                                        kCommandPiece, length);
}

std::unique_ptr<PieceSource> decode_data(const host::File& file, PackedPart commands, const PackedDataParts& parts, uint32_t length) {
  return std::make_unique<PackedStream>(std::make_unique<DataJoiner>(file, commands, parts), kDataPiece, length);
}

}  // namespace haldrun
