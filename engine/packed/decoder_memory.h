// The memory of a compressed payload's decoders: one block, cut up as they
// ask, and kept for the process's next payload once they are done with it.
// Given back to the system after the decoders' threads have run, each
// piece of it would cost every processor they ran on a flush of its
// address cache: about a millisecond at the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace haldrun {

class DecoderMemory {
 public:
  // A kept block of at least size bytes, or a new one; "out of memory"
  // where there is none. With large_pages, each take of a large page or
  // more starts on one, and its whole large pages are advised for them.
  explicit DecoderMemory(size_t size, bool large_pages = false);
  ~DecoderMemory();  // the block is kept
  DecoderMemory(const DecoderMemory&) = delete;
  DecoderMemory& operator=(const DecoderMemory&) = delete;

  // The next size bytes of the block, on a 64-byte line of their own, or
  // from the start of a large page (with large_pages) where they fill one
  // at least. The
  // block was sized for every take: one past its end is a fault of ours,
  // answered as the system's lack of memory.
  uint8_t* take(size_t size);

  static constexpr size_t rounded(size_t size) { return (size + 63) & ~size_t(63); }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t size_ = 0;
  size_t used_ = 0;
  bool large_pages_;
};

}  // namespace haldrun
