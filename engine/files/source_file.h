// The run's source file: the old version, read anywhere. The position is
// kept here, not in the kernel, so a move costs no system call.
#pragma once

#include <cstdint>

#include "engine/files/block_cache.h"
#include "engine/files/old_file.h"
#include "engine/format/replace_difference.h"

namespace haldrun {

class TargetFile;

class SourceFile {
 public:
  bool is_open() const { return file_.is_open(); }
  void open(OldFile file);
  void close();
  // A move to before the start leaves the position where it was; past the
  // end is allowed.
  void move(int64_t amount) {
    if (amount < 0 && uint64_t(-amount) > position_) return;  // a failed seek
    position_ += uint64_t(amount);
  }
  // Copies count bytes from the position on; at or past the end each missing
  // byte is 0xFF and the position stays.
  void copy_to(TargetFile& target, uint32_t count);
  // Writes count bytes rebuilt from their differences (of kind) against the bytes
  // from the position on (replace_difference.h), 0xFF at or past the end,
  // and moves the position past them, as a REPLACE does.
  // A REPLACE whose differences come in several calls passes carry on
  // from one to the next (0 at its start).
  void rebuild_to(TargetFile& target, DifferenceKind kind, const uint8_t* differences, uint32_t count,
                  unsigned& carry);
  uint64_t position() const { return position_; }

  // The bytes at hand for the command loop, from start on in the file.
  struct View {
    uint64_t start;
    const uint8_t* data;
    uint64_t size;
  };
  View view() const { return {view_start_, view_, view_size_}; }
  void set_position(uint64_t position) { position_ = position; }

  // The cache for the stamp of file to leave its last blocks in, while no
  // source is open and the file is read through its descriptor.
  BlockCache* cache_to_fill(const OldFile& file);

 private:
  // Up to count bytes from the position on, read in if needed; 0 at the end.
  uint32_t copy_piece(TargetFile& target, uint32_t count);
  // Up to count bytes from the position on, read in if needed; none at or
  // past the end.
  struct Bytes {
    const uint8_t* data;
    uint32_t size;
  };
  Bytes bytes_here(uint32_t count);
  void set_view(uint64_t start, const uint8_t* bytes, size_t size);

  OldFile file_;
  BlockCache cache_;  // only for a file that is not mapped
  uint64_t position_ = 0;
  uint64_t view_start_ = 0;
  const uint8_t* view_ = nullptr;
  uint64_t view_size_ = 0;
};

}  // namespace haldrun
