#define ZSTD_STATIC_LINKING_ONLY
#include "engine/packed/frame_ring.h"

#include <algorithm>
#include <cstring>

#include "engine/common/abort.h"
#include "engine/common/texts.h"

namespace haldrun {

namespace {

// Room for a block's packed bytes whole, its header, and a little of the
// next read.
constexpr size_t kInput = ZSTD_BLOCKSIZE_MAX + (4 << 10);
// The reader is given at most this much at a time: the decoder has those
// bytes back as soon as the reader asks for more, not a window later.
constexpr size_t kMostPiece = 128 << 10;

struct Shape {
  size_t size;
  bool wraps;
};

// A ring of a window and a block wraps; a frame whose content is smaller
// lies in it flat (of a byte at least, for the positions' sake).
Shape shape_of(uint64_t window_size, uint64_t content_size) {
  size_t round = ZSTD_decodingBufferSize_min(window_size, ZSTD_CONTENTSIZE_UNKNOWN);
  if (content_size >= round) return {round, true};
  return {std::max<size_t>(size_t(content_size), 1), false};
}

}  // namespace

size_t FrameRing::memory_needed(const FrameHeader& header) {
  if (header.decoder_size == 0) return 0;
  auto r = DecoderMemory::rounded;
  return r(shape_of(header.window_size, header.content_size).size) + r(ZSTD_estimateDCtxSize()) + r(kInput);
}

FrameRing::FrameRing(const host::File& file, PackedPart part, int window_log, const FrameHeader& header,
                     DecoderMemory& memory, uint64_t length, std::shared_ptr<DecoderMemory> held)
    : held_(std::move(held)),
      file_(file),
      part_(part),
      window_log_(window_log),
      window_size_(header.window_size),
      left_(std::min(length, header.content_size)) {  // no byte past what the header says
  if (header.decoder_size == 0) {  // ends at its first byte, in no memory
    size_ = 1;
    wraps_ = false;
    ring_ = input_ = nullptr;
    return;
  }
  Shape shape = shape_of(header.window_size, header.content_size);
  size_ = shape.size;
  wraps_ = shape.wraps;
  ring_ = memory.take(size_);
  input_ = memory.take(kInput);
  dctx_ = make_decoder(memory.take(ZSTD_estimateDCtxSize()), ZSTD_estimateDCtxSize(), window_log);
}

FrameRing::~FrameRing() { thread_.stop(mutex_, changed_, stopping_); }

void FrameRing::start() {
  if (thread_.start([this] { decode_all(); })) return;
  std::lock_guard lock(mutex_);
  unstarted_ = finished_ = true;
}

// At least size packed bytes at input_ + input_at_; false where the frame
// has fewer, or a read fails.
bool FrameRing::have(size_t size) {
  if (input_end_ - input_at_ >= size) return true;
  if (size > kInput) return false;
  std::memmove(input_, input_ + input_at_, input_end_ - input_at_);
  input_end_ -= input_at_;
  input_at_ = 0;
  while (input_end_ < size) {
    uint64_t left = part_.size - consumed_;
    if (left == 0) return false;
    size_t want = size_t(std::min<uint64_t>(left, kInput - input_end_));
    long n = file_.read_at(input_ + input_end_, want, part_.offset + consumed_);
    if (n <= 0) return false;
    consumed_ += uint64_t(n);
    input_end_ += size_t(n);
  }
  return true;
}

// The header read again, from the bytes decoded: the ring was sized from
// the first read of it, and a frame that now asks for more gets nothing.
bool FrameRing::read_header() {
  size_t size = size_t(std::min<uint64_t>(part_.size, ZSTD_FRAMEHEADERSIZE_MAX));
  if (!dctx_ || !have(size)) return false;
  ZSTD_frameHeader frame;
  if (ZSTD_getFrameHeader(&frame, input_ + input_at_, size) != 0 || frame.frameType != ZSTD_frame) return false;
  if (frame.windowSize > (uint64_t(1) << window_log_) || frame.windowSize != window_size_) return false;
  Shape shape = shape_of(frame.windowSize, frame.frameContentSize);
  if (shape.size != size_ || shape.wraps != wraps_) return false;
  block_most_ = frame.blockSizeMax;
  return !ZSTD_isError(ZSTD_decompressBegin(dctx_));
}

// Where the next block goes, once the reader has given those bytes back;
// nullptr once the reader has gone. A block that would not fit before the
// ring's end starts the next turn.
uint8_t* FrameRing::room(size_t& capacity) {
  size_t index = size_t(written_ % size_);
  size_t want = wraps_ ? block_most_ : size_ - index;
  std::unique_lock lock(mutex_);
  if (wraps_ && size_ - index < block_most_) {
    turn_end_[(written_ / size_) % 2] = written_;
    written_ += size_ - index;
    index = 0;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return released_ + size_ >= written_ + want || stopping_; });
  if (stopping_) return nullptr;
  capacity = want;
  return ring_ + index;
}

void FrameRing::publish(size_t size) {
  written_ += size;
  std::lock_guard lock(mutex_);
  decoded_ = written_;
  changed_.notify_all();
}

// Until the frame ends, is damaged, or the reader goes; what was decoded
// before is the reader's.
void FrameRing::decode_all() {
  for (bool more = read_header(); more;) {
    size_t size = ZSTD_nextSrcSizeToDecompress(dctx_);
    if (size == 0 || !have(size)) break;
    size_t capacity = 0;
    uint8_t* to = room(capacity);
    if (!to) break;
    size_t made = ZSTD_decompressContinue(dctx_, to, capacity, input_ + input_at_, size);
    if (ZSTD_isError(made)) break;
    input_at_ += size;
    made = size_t(std::min<uint64_t>(made, left_));
    left_ -= made;
    if (made > 0) publish(made);
    more = left_ > 0;
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

// The reader at the unused end of a turn goes on at the next one.
void FrameRing::skip_turn_end() {
  uint64_t start = released_ - released_ % size_;
  uint64_t end = turn_end_[(released_ / size_) % 2];
  if (end > start && released_ == end) released_ = start + size_;
}

uint64_t FrameRing::readable_end() const {
  uint64_t start = released_ - released_ % size_;
  uint64_t end = start + size_;
  uint64_t closed = turn_end_[(released_ / size_) % 2];
  if (closed > start && closed < end) end = closed;
  return std::min({decoded_, end, released_ + kMostPiece});
}

bool FrameRing::next_piece_most(const uint8_t*& begin, const uint8_t*& end, uint64_t most) {
  std::unique_lock lock(mutex_);
  released_ = std::max(released_, held_end_);
  changed_.notify_all();
  changed_.wait(lock, [&] {
    skip_turn_end();
    return readable_end() > released_ || finished_;
  });
  changed_.notify_all();
  if (unstarted_) abort_patch(texts::kOutOfMemory);
  uint64_t readable = readable_end();
  if (readable <= released_) return false;
  readable = released_ + std::min(readable - released_, most);
  begin = ring_ + released_ % size_;
  end = begin + (readable - released_);
  held_end_ = readable;
  return true;
}

}  // namespace haldrun
