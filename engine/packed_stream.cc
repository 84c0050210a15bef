#include "engine/packed_stream.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/envelope.h"
#include "engine/report.h"
#include "host/disk.h"

namespace haldrun {

namespace {

constexpr size_t kPieces = 4;  // the reader holds one, the decoder fills the others
constexpr size_t kInputSize = 128 << 10;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Pieces go round a ring: the decoder fills them in order, the reader takes
// them in order and gives each back when it asks for the next. A piece
// past a damage is never handed out: the reader gets every good byte
// before it, then the end.
class PackedStream : public StreamSource {
 public:
  // The buffers are left as they come: their pages are first touched by
  // the decoder, not cleared here while the run waits.
  explicit PackedStream(const PackedStreamPlace& place)
      : place_(place), input_(alloc_or_abort(kInputSize)), dctx_(ZSTD_createDCtx()) {
    for (Piece& piece : pieces_) piece.bytes = alloc_or_abort(place.piece_size);
    if (!dctx_ || ZSTD_isError(ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, kMaxWindowLog))) {
      finished_ = true;  // no decoder: the reader meets the end at once
      return;
    }
    try {
      thread_ = std::thread([this] { decode_all(); });
    } catch (const std::system_error&) {
      finished_ = true;  // no thread to decode on: the same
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

  // Fills free pieces until the stream ends, is damaged, or the reader goes.
  void decode_all() {
    size_t write = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ < kPieces || stopping_; });
        if (stopping_) return;
      }
      Piece& piece = pieces_[write];
      bool more = decode_into(piece);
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

  // One piece's worth of the stream; false once nothing more is to come:
  // at the length the envelope gives, at the end of the packed bytes, at a
  // damage. What was decoded before it is kept.
  bool decode_into(Piece& piece) {
    size_t room = size_t(std::min<uint64_t>(place_.piece_size, place_.size - decoded_));
    ZSTD_outBuffer out{piece.bytes.get(), room, 0};
    bool more = room > 0;
    while (more && out.pos < out.size) {
      if (in_.pos == in_.size && !read_input())
        more = false;
      else if (ZSTD_isError(ZSTD_decompressStream(dctx_.get(), &out, &in_)))
        more = false;
    }
    piece.used = out.pos;
    decoded_ += out.pos;
    return more && decoded_ < place_.size;
  }

  // The next packed bytes, or false when they are all read or a read fails.
  bool read_input() {
    uint64_t left = place_.packed_size - consumed_;
    if (left == 0) return false;
    size_t size = size_t(std::min<uint64_t>(left, kInputSize));
    long n = host::read_at(place_.fd, input_.get(), size, place_.offset + consumed_);
    if (n <= 0) return false;
    consumed_ += uint64_t(n);
    in_ = {input_.get(), size_t(n), 0};
    return true;
  }

  PackedStreamPlace place_;
  std::unique_ptr<uint8_t[]> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  uint64_t consumed_ = 0;
  uint64_t decoded_ = 0;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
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

std::unique_ptr<StreamSource> decode_packed_stream(const PackedStreamPlace& place) {
  return std::make_unique<PackedStream>(place);
}

}  // namespace haldrun
