#include "engine/files/old_file.h"

#include <algorithm>
#include <thread>

#include "engine/files/block_cache.h"
#include "engine/format/crc.h"
#include "engine/common/report.h"
#include "engine/run/run_state.h"
#include "engine/common/side_by_side.h"

namespace haldrun {

namespace {

// A large mapping in parts, handled side by side: the kernel's work on a
// part's pages (bringing them in, letting them go) runs on its thread.
constexpr size_t kMostParts = 4;
struct Parts {
  size_t count;
  size_t size;  // of each but the last, whole pages of any size up to 2 MiB
  host::MappedFile part(const host::MappedFile& m, size_t i) const {
    size_t start = std::min(m.size, i * size);
    return {m.data + start, std::min(size, m.size - start)};
  }
};

Parts parts_of(const host::MappedFile& m) {
  constexpr size_t kAlign = 2 << 20;
  size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostParts);
  size_t size = ((m.size + count - 1) / count + kAlign - 1) / kAlign * kAlign;
  return {count, size};
}

void bring_in_parts(const host::MappedFile& m) {
  Parts parts = parts_of(m);
  run_side_by_side(parts.count, [&](size_t i) { host::advise(parts.part(m, i), host::Access::Now); });
}

uint32_t crc_in_parts(const host::MappedFile& m) {
  Parts parts = parts_of(m);
  uint32_t crcs[kMostParts] = {};
  run_side_by_side(parts.count, [&](size_t i) {
    host::MappedFile part = parts.part(m, i);
    crcs[i] = crc_extend(0, part.data, part.size);
  });
  uint32_t crc = crcs[0];
  for (size_t i = 1; i < parts.count; ++i) crc = crc::combine(crc, crcs[i], parts.part(m, i).size);
  return crc;
}

// Letting a large mapping's pages go takes a while for one thread; in
// parts, the unmap that follows finds little left to do.
void unmap_in_parts(host::MappedFile& m) {
  if (m.size >= OldFile::kInParts) {
    Parts parts = parts_of(m);
    run_side_by_side(parts.count, [&](size_t i) { host::advise(parts.part(m, i), host::Access::Done); });
  }
  host::unmap(m);
}

}  // namespace

OldFile& OldFile::operator=(OldFile&& other) noexcept {
  if (this == &other) return *this;
  close();
  open_ = other.open_;
  whole_ = other.whole_;
  bytes_ = std::move(other.bytes_);
  mapping_ = other.mapping_;
  file_ = std::move(other.file_);
  id_ = other.id_;
  stats_ = other.stats_;
  other.open_ = false;
  other.whole_ = other.mapping_ = {};
  return *this;
}

OldFile OldFile::open(const std::string& host_path, SourceStats* stats) {
  OldFile file;
  host::File opened = host::open_for_reading(host_path, &file.id_);
  if (!opened) return file;
  file.open_ = true;
  file.stats_ = stats;
  if (file.id_.size <= kReadWhole && file.read_whole(opened)) return file;
  // Every page is read anyway, by the stamp or the copies: all at once, a
  // large file's in parts side by side.
  bool in_parts = file.id_.size >= kInParts;
  file.mapping_ = opened.map(file.id_.size, !in_parts);
  if (in_parts && file.mapping_) bring_in_parts(file.mapping_);
  if (file.mapping_) {
    if (stats) stats->bytes_read += file.mapping_.size;
    file.whole_ = file.mapping_;
  } else {
    file.file_ = std::move(opened);
  }
  return file;
}

// The file as it is now: shorter than its size said, if it shrank; false
// when it grew, and the caller reads it otherwise.
bool OldFile::read_whole(host::File& file) {
  size_t size = size_t(id_.size);
  bytes_ = alloc_or_abort(size + 1);  // the extra byte tells a grown file
  // A regular file reads short only at its end: one read tells all.
  long n = file.read_at(bytes_.get(), size + 1, 0);
  size_t got = n > 0 ? size_t(n) : 0;
  if (stats_) stats_->bytes_read += got;
  if (got > size) {
    bytes_.reset();
    return false;
  }
  whole_ = {bytes_.get(), got};
  file.close();
  return true;
}

void OldFile::close() {
  unmap_in_parts(mapping_);
  bytes_.reset();
  whole_ = {};
  file_.close();
  open_ = false;
}

long OldFile::read_at(void* buf, size_t size, uint64_t offset) {
  long n = file_.read_at(buf, size, offset);
  if (n > 0 && stats_) stats_->bytes_read += uint64_t(n);
  return n;
}

FileStamp OldFile::stamp(BlockCache* keep) {
  if (mapping_ && mapping_.size >= kInParts) return {uint32_t(whole_.size), crc_in_parts(whole_)};
  if (!holds_descriptor()) return {uint32_t(whole_.size), crc_extend(0, whole_.data, whole_.size)};
  constexpr size_t kBlock = 256 << 10;  // a multiple of the cache's blocks
  auto block = alloc_or_abort(kBlock);
  // The last reads fit the cache: the copies need not read them again.
  uint64_t kept_from = id_.size > BlockCache::kCapacity ? id_.size - BlockCache::kCapacity : 0;
  uint64_t length = 0;
  uint32_t crc = 0;
  for (long n; (n = read_at(block.get(), kBlock, length)) > 0; length += uint64_t(n)) {
    crc = crc_extend(crc, block.get(), size_t(n));
    if (keep && length + uint64_t(n) > kept_from) keep->fill(length, block.get(), size_t(n));
  }
  return {uint32_t(length), crc};
}

void KeptOldFiles::keep(std::string host_path, OldFile file) {
  // A file read through its descriptor holds one, a small one its bytes:
  // few of either are kept.
  if (files_.size() >= kMostKept || (file.holds_descriptor() && descriptors_ >= kMostDescriptors) ||
      own_bytes_ + file.own_bytes() > kMostOwnBytes)
    return;
  auto [it, added] = files_.try_emplace(std::move(host_path));
  if (!added) forget(it->second);
  descriptors_ += file.holds_descriptor();
  own_bytes_ += file.own_bytes();
  it->second = std::move(file);
}

void KeptOldFiles::forget(const OldFile& file) {
  descriptors_ -= file.holds_descriptor();
  own_bytes_ -= file.own_bytes();
}

OldFile KeptOldFiles::take(const std::string& host_path, const std::optional<host::Entry>& seen) {
  auto it = files_.find(host_path);
  if (it == files_.end()) return {};
  OldFile file = std::move(it->second);
  files_.erase(it);
  forget(file);
  // Renamed over or changed in length since its stamp: opened afresh.
  if (host::path_id(host_path, seen) != file.id()) file.close();
  return file;
}

FileStamp stamp_old_file(RunState& run, std::string_view dos_path) {
  OldFile file;
  std::string host_path = run.paths.open_spelled_first(dos_path, [&](const std::string& path) {
    file = OldFile::open(path, &run.source_stats);
    return file.is_open();
  });
  if (!file.is_open()) return {};
  FileStamp stamp = file.stamp(run.source.cache_to_fill(file));
  run.kept_old_files.keep(std::move(host_path), std::move(file));
  return stamp;
}

}  // namespace haldrun
