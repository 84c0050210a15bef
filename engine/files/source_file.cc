#include "engine/files/source_file.h"

#include <algorithm>

#include "engine/files/files.h"
#include "engine/format/replace_difference.h"

namespace haldrun {

namespace {
// A copy that misses the cache by at least a block is read at its own
// length, in pieces of at most this, straight into the target's buffer, and
// not cached: what a file that cannot be mapped reads stays near what the
// run copies.
constexpr size_t kLongRead = 256 << 10;
}  // namespace

void SourceFile::open(OldFile file) {
  file_ = std::move(file);
  position_ = 0;
  cache_.hold(file_.id());
  const host::MappedFile& m = file_.whole();
  set_view(0, m.data, m.size);
}

BlockCache* SourceFile::cache_to_fill(const OldFile& file) {
  if (is_open() || !file.holds_descriptor()) return nullptr;
  cache_.hold(file.id());
  return &cache_;
}

void SourceFile::close() {
  // Its blocks go with it: once the file is replaced, its inode may come
  // back as another file of the same size.
  cache_.hold({});
  file_.close();
  set_view(0, nullptr, 0);
}

void SourceFile::set_view(uint64_t start, const uint8_t* bytes, size_t size) {
  view_start_ = start;
  view_ = bytes;
  view_size_ = size;
}

uint32_t SourceFile::copy_piece(TargetFile& target, uint32_t count) {
  // A long copy whose bytes are not cached is read straight into the
  // target's buffer, past the cache.
  if (file_.holds_descriptor() && count >= BlockCache::kBlockSize && !cache_.cached(position_).data) {
    auto [room, room_size] = target.room(std::min(size_t(count), kLongRead));
    long n = file_.read_at(room, room_size, position_);
    if (n <= 0) return 0;
    target.commit(size_t(n));
    return uint32_t(n);
  }
  Bytes bytes = bytes_here(count);
  if (bytes.size > 0) target.write(bytes.data, bytes.size);
  return bytes.size;
}

void SourceFile::copy_to(TargetFile& target, uint32_t count) {
  while (count > 0) {
    uint32_t piece = copy_piece(target, count);
    if (piece == 0) {  // at or past the end
      target.fill(0xFF, count);
      return;
    }
    position_ += piece;
    count -= piece;
  }
}

SourceFile::Bytes SourceFile::bytes_here(uint32_t count) {
  if (!file_.holds_descriptor()) {
    const host::MappedFile& m = file_.whole();
    if (position_ >= m.size) return {nullptr, 0};
    return {m.data + position_, uint32_t(std::min<uint64_t>(count, m.size - position_))};
  }
  BlockCache::Bytes bytes = cache_.at(file_, position_);
  set_view(position_, bytes.data, bytes.size);
  return {bytes.data, uint32_t(std::min<size_t>(count, bytes.size))};
}

void SourceFile::rebuild_to(TargetFile& target, DifferenceKind kind, const uint8_t* differences, uint32_t count,
                            unsigned& carry) {
  constexpr uint32_t kMostAtOnce = 64 << 10;  // of the target's room
  while (count > 0) {
    Bytes old = bytes_here(std::min(count, kMostAtOnce));
    uint32_t piece = old.size > 0 ? old.size : std::min(count, kMostAtOnce);
    TargetFile::Room room = target.room(piece);
    piece = uint32_t(std::min<size_t>(piece, room.size));
    carry = rebuild_bytes(kind, room.data, differences, old.size > 0 ? old.data : nullptr, piece, carry);
    target.commit(piece);
    position_ += piece;
    differences += piece;
    count -= piece;
  }
}

}  // namespace haldrun
