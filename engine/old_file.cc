#include "engine/old_file.h"

#include "engine/report.h"
#include "engine/run_state.h"

namespace haldrun {

OldFile& OldFile::operator=(OldFile&& other) noexcept {
  if (this == &other) return *this;
  close();
  mapping_ = other.mapping_;
  fd_ = other.fd_;
  id_ = other.id_;
  stats_ = other.stats_;
  other.mapping_ = {};
  other.fd_ = -1;
  return *this;
}

OldFile OldFile::open(const std::string& host_path, SourceStats* stats) {
  OldFile file;
  int fd = host::open_for_reading(host_path, &file.id_);
  if (fd < 0) return file;
  file.stats_ = stats;
  // Every page is read anyway, by the stamp or the copies: all at once.
  file.mapping_ = host::map_for_reading(fd, file.id_.size, true);
  if (file.mapping_) {
    if (stats) stats->bytes_read += file.mapping_.size;
    host::close_file(fd);
  } else {
    file.fd_ = fd;
  }
  return file;
}

void OldFile::close() {
  host::unmap(mapping_);
  if (fd_ >= 0) host::close_file(fd_);
  fd_ = -1;
}

long OldFile::read_at(void* buf, size_t size, uint64_t offset) {
  long n = host::read_at(fd_, buf, size, offset);
  if (n > 0 && stats_) stats_->bytes_read += uint64_t(n);
  return n;
}

FileStamp OldFile::stamp() {
  if (mapping_) return {uint32_t(mapping_.size), crc_extend(0, mapping_.data, mapping_.size)};
  constexpr size_t kBlock = 256 << 10;
  auto block = alloc_or_abort(kBlock);
  uint64_t length = 0;
  uint32_t crc = 0;
  for (long n; (n = read_at(block.get(), kBlock, length)) > 0; length += uint64_t(n))
    crc = crc_extend(crc, block.get(), size_t(n));
  return {uint32_t(length), crc};
}

void KeptOldFiles::keep(std::string host_path, OldFile file) {
  // A file read through its descriptor holds one: few of those are kept.
  bool mapped = bool(file.mapping());
  if (files_.size() >= kMostKept || (!mapped && descriptors_ >= kMostDescriptors)) return;
  descriptors_ += !mapped;
  auto [it, added] = files_.try_emplace(std::move(host_path));
  if (!added) descriptors_ -= !it->second.mapping() && it->second.is_open();
  it->second = std::move(file);
}

OldFile KeptOldFiles::take(const std::string& host_path) {
  auto it = files_.find(host_path);
  if (it == files_.end()) return {};
  OldFile file = std::move(it->second);
  files_.erase(it);
  descriptors_ -= !file.mapping();
  // Renamed over or changed in length since its stamp: opened afresh.
  if (host::path_id(host_path) != file.id()) file.close();
  return file;
}

FileStamp stamp_old_file(RunState& run, std::string_view dos_path) {
  std::string host_path = run.paths.to_host(dos_path);
  OldFile file = OldFile::open(host_path, &run.source_stats);
  if (!file.is_open()) return {};
  FileStamp stamp = file.stamp();
  run.kept_old_files.keep(std::move(host_path), std::move(file));
  return stamp;
}

}  // namespace haldrun
