#include "engine/packed/decoder_memory.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/common/abort.h"
#include "engine/common/texts.h"
#include "host/memory.h"

namespace haldrun {

namespace {

struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  size_t origin;
};

// At most one block for each payload open at a time (the run's, and the
// resume scan's beside it): a block too small for the next is let go. The
// blocks kept at the end go with the process, not one by one before.
struct KeptBlocks {
  std::mutex mutex;
  std::vector<Block> free;
};

KeptBlocks& kept() {
  static KeptBlocks& blocks = *new KeptBlocks;
  return blocks;
}

// Room for the block to be aligned by hand: it may start anywhere.
constexpr size_t kAlignSlack = 63;

// A block of a large page or more starts on one, and is backed by large
// pages where the system gives them: the decoders touch all of theirs at
// the start of a run, and the demo's 10 MB took 2,600 faults, 4 ms of its
// processor time on two processors (at a fault per large page, 2.5 ms).
constexpr size_t kLargeFrom = host::kLargePage;

}  // namespace

DecoderMemory::DecoderMemory(size_t size) {
  size += kAlignSlack;
  KeptBlocks& k = kept();
  {
    std::lock_guard lock(k.mutex);
    auto fits = [&](const Block& b) { return b.size - b.origin >= size; };
    auto best = k.free.end();
    for (auto b = k.free.begin(); b != k.free.end(); ++b)
      if (fits(*b) && (best == k.free.end() || b->size < best->size)) best = b;
    if (best != k.free.end()) {
      block_ = std::move(best->bytes);
      size_ = best->size;
      origin_ = used_ = best->origin;
      k.free.erase(best);
      return;
    }
    std::erase_if(k.free, [&](const Block& b) { return !fits(b); });
  }
  bool large = size >= kLargeFrom;
  size_ = large ? size + host::kLargePage : size;
  block_ = alloc_or_abort(size_);
  if (!large) return;
  uintptr_t base = reinterpret_cast<uintptr_t>(block_.get());
  origin_ = used_ = ((base + host::kLargePage - 1) & ~uintptr_t(host::kLargePage - 1)) - base;
  host::advise_large_pages(block_.get() + origin_, size_ - origin_);
}

DecoderMemory::~DecoderMemory() {
  KeptBlocks& k = kept();
  std::lock_guard lock(k.mutex);
  k.free.push_back({std::move(block_), size_, origin_});
}

uint8_t* DecoderMemory::take(size_t size) {
  uintptr_t base = reinterpret_cast<uintptr_t>(block_.get());
  size_t start = rounded(base + used_) - base;
  if (start + size > size_) abort_patch(texts::kOutOfMemory);
  used_ = start + size;
  return block_.get() + start;
}

}  // namespace haldrun
