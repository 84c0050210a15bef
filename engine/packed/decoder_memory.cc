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

// A take of a large page or more (a frame's ring) starts on one, and its
// whole large pages are backed by large pages where the system gives them
// (packed_stream.cc says where they are asked for). The rest stays in
// small pages: a large page only partly used would be memory the run
// holds for nothing. Room for the alignment of each such take.
size_t large_slack(size_t size) { return size / host::kLargePage * host::kLargePage; }

}  // namespace

DecoderMemory::DecoderMemory(size_t size, bool large_pages) : large_pages_(large_pages) {
  size += kAlignSlack + (large_pages ? large_slack(size) : 0);
  KeptBlocks& k = kept();
  {
    std::lock_guard lock(k.mutex);
    auto fits = [&](const Block& b) { return b.size >= size; };
    auto best = k.free.end();
    for (auto b = k.free.begin(); b != k.free.end(); ++b)
      if (fits(*b) && (best == k.free.end() || b->size < best->size)) best = b;
    if (best != k.free.end()) {
      block_ = std::move(best->bytes);
      size_ = best->size;
      k.free.erase(best);
      return;
    }
    std::erase_if(k.free, [&](const Block& b) { return !fits(b); });
  }
  block_ = alloc_or_abort(size);
  size_ = size;
}

DecoderMemory::~DecoderMemory() {
  KeptBlocks& k = kept();
  std::lock_guard lock(k.mutex);
  k.free.push_back({std::move(block_), size_});
}

uint8_t* DecoderMemory::take(size_t size) {
  uintptr_t base = reinterpret_cast<uintptr_t>(block_.get());
  bool large = large_pages_ && size >= host::kLargePage;
  uintptr_t line = large ? host::kLargePage : 64;
  size_t start = ((base + used_ + line - 1) & ~(line - 1)) - base;
  if (start + size > size_) abort_patch(texts::kOutOfMemory);
  used_ = start + size;
  if (large) host::advise_large_pages(block_.get() + start, size);
  return block_.get() + start;
}

}  // namespace haldrun
