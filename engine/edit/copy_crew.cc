#include "engine/edit/copy_crew.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/format/replace_difference.h"

namespace haldrun {

namespace {

constexpr size_t kMostThreads = 3;

// Waits until ready() holds, spinning a while first: the next job is most
// often a few microseconds away, and a sleep and a wake cost more.
template <class Ready>
void wait_for(std::atomic<uint32_t>& counter, Ready ready) {
  constexpr int kSpins = 4000;
  for (int spin = 0;; ++spin) {
    uint32_t seen = counter.load(std::memory_order_acquire);
    if (ready(seen)) return;
    if (spin < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      continue;
    }
    counter.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace

CopyCrew::~CopyCrew() {
  if (threads_.empty()) return;
  stopping_.store(true);
  // A thread waits for a job to be published: one more wakes it to stop.
  published_.fetch_add(1);
  published_.notify_all();
  for (host::OwnedThread& t : threads_) t.join();
}

bool CopyCrew::ready() {
  if (tried_) return !threads_.empty();
  tried_ = true;
  size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, kMostThreads + 1) - 1;
  jobs_ = std::make_unique<Job[]>(kJobs);
  threads_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (!threads_.emplace_back().start([this] { work(); })) {
      threads_.pop_back();
      break;
    }
  }
  return !threads_.empty();
}

void CopyCrew::begin(uint8_t* to, size_t size) {
  region_ = to;
  room_ = size > kSlack ? size - kSlack : 0;
  laid_ = 0;
}

void CopyCrew::hand_out(const Decoder& from, uint8_t op, const uint8_t* commands_end, size_t bytes) {
  uint32_t n = published_.load(std::memory_order_relaxed);
  Job& job = jobs_[n % kJobs];
  job.from = from;
  job.op = op;
  job.commands_end = commands_end;
  job.to = region_ + laid_;
  job.end = job.to + bytes;
  laid_ += bytes;
  published_.store(n + 1, std::memory_order_release);
  published_.notify_all();
}

// The loop's thread takes the jobs no crew thread has yet, rather than wait
// for them.
size_t CopyCrew::end() {
  uint32_t published = published_.load(std::memory_order_relaxed);
  while (std::optional<uint32_t> n = take(published)) finish(*n);
  wait_for(finished_, [&](uint32_t finished) { return finished == published; });
  return laid_;
}

// A job published and not yet taken, taken; none once every one of them is.
std::optional<uint32_t> CopyCrew::take(uint32_t published) {
  uint32_t n = taken_.load(std::memory_order_relaxed);
  while (int32_t(published - n) > 0) {
    if (taken_.compare_exchange_weak(n, n + 1, std::memory_order_acquire)) return n;
  }
  return std::nullopt;
}

void CopyCrew::finish(uint32_t n) {
  run_job(jobs_[n % kJobs]);
  finished_.fetch_add(1, std::memory_order_release);
  finished_.notify_one();
}

void CopyCrew::work() {
  for (;;) {
    uint32_t published = 0;
    wait_for(published_, [&](uint32_t seen) {
      published = seen;
      return int32_t(seen - taken_.load(std::memory_order_relaxed)) > 0 || stopping_.load();
    });
    if (stopping_.load()) return;
    if (std::optional<uint32_t> n = take(published)) finish(*n);
  }
}

// The chunks of a short piece run over into the pieces after it, which are
// copied after it; not past end, into bytes another thread may be writing.
uint8_t* copy_batch(uint8_t* to, const uint8_t* end, const Batch& batch) {
  for (size_t i = 0; i < batch.used; ++i) {
    const Piece& piece = batch.pieces[i];
    if (piece.short_copy && size_t(end - to) >= piece.count + kSlack) copy_short(to, piece.bytes, piece.count);
    else std::memcpy(to, piece.bytes, piece.count);
    to += piece.count;
  }
  return to;
}

// Pieces of differences are rebuilt to the byte; the others copied as
// above.
template <DifferenceKind kind>
uint8_t* copy_batch(uint8_t* to, const uint8_t* end, const RebuildBatchOf<kind>& batch) {
  for (size_t i = 0; i < batch.used; ++i) {
    const RebuildPiece& piece = batch.pieces[i];
    if (piece.old != kNoOld) rebuild_bytes(kind, to, piece.bytes, piece.old, piece.count);
    else if (piece.short_copy && size_t(end - to) >= piece.count + kSlack) copy_short(to, piece.bytes, piece.count);
    else std::memcpy(to, piece.bytes, piece.count);
    to += piece.count;
  }
  return to;
}
template uint8_t* copy_batch(uint8_t*, const uint8_t*, const RebuildBatch&);
template uint8_t* copy_batch(uint8_t*, const uint8_t*, const XorRebuildBatch&);
template uint8_t* copy_batch(uint8_t*, const uint8_t*, const CarriedRebuildBatch&);

namespace {

// As the loop on one thread does, a batch is decoded, its source bytes
// asked of memory, while the one before is copied.
template <class B>
void run_decoder(Decoder& decoder, uint8_t op, uint8_t* to, const uint8_t* end) {
  B batches[2];
  size_t ready = 0;
  Decoder::Result result = decoder.decode<true>(op, batches[0]);
  while (result.end == Decoder::End::Batch) {
    result = decoder.decode<true>(result.next, batches[ready ^ 1]);
    to = copy_batch(to, end, batches[ready]);
    ready ^= 1;
  }
  copy_batch(to, end, batches[ready]);
}

}  // namespace

void CopyCrew::run_job(Job& job) {
  Decoder decoder = *job.from;
  decoder.drain_at(job.commands_end);
  if (!decoder.rebuilds()) return run_decoder<Batch>(decoder, job.op, job.to, job.end);
  switch (decoder.difference_kind()) {
    case DifferenceKind::Subtracted: return run_decoder<RebuildBatch>(decoder, job.op, job.to, job.end);
    case DifferenceKind::Xored: return run_decoder<XorRebuildBatch>(decoder, job.op, job.to, job.end);
    case DifferenceKind::Carried: return run_decoder<CarriedRebuildBatch>(decoder, job.op, job.to, job.end);
  }
}

}  // namespace haldrun
