// An old file of the game, opened once for all its uses: CHECK_SOURCE stamps
// it and OPEN_SOURCE reads it. A small file is read whole into memory of
// its own (one read costs less than a mapping's setup and teardown); a
// larger one is mapped whole where the system allows, so neither use needs
// a read of its own; else its descriptor is read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/format/format.h"
#include "host/disk.h"

namespace haldrun {

class BlockCache;
struct RunState;

// What the run took in from its old files, for haldrun-pack apply --stats.
struct SourceStats {
  uint64_t source_bytes = 0;  // sizes of the files opened as sources
  uint64_t bytes_read = 0;    // read from old files; a mapping counts whole
};

class OldFile {
 public:
  OldFile() = default;
  OldFile(OldFile&& other) noexcept { *this = std::move(other); }
  OldFile& operator=(OldFile&& other) noexcept;
  ~OldFile() { close(); }

  // Not open when the path cannot be opened for reading. Reads are counted
  // in stats, when given.
  static OldFile open(const std::string& host_path, SourceStats* stats);
  bool is_open() const { return open_; }
  void close();

  // Files up to this size are read whole.
  static constexpr uint64_t kReadWhole = 256 << 10;
  // A mapped file from this size on has its pages brought in, summed and
  // let go in parts, side by side: a thread's start is paid back many
  // times over.
  static constexpr uint64_t kInParts = 16 << 20;

  const host::FileId& id() const { return id_; }
  // The whole file, when it is in memory (read or mapped).
  const host::MappedFile& whole() const { return whole_; }
  bool holds_descriptor() const { return bool(file_); }
  // Bytes of the process's own memory it holds.
  size_t own_bytes() const { return bytes_ ? whole_.size : 0; }
  // read_at on the file when it is not mapped; counted.
  long read_at(void* buf, size_t size, uint64_t offset);

  // Length and CRC of the whole file. A read error ends the file, as the
  // end does. A file read through its descriptor leaves its last blocks in
  // keep, when given, for the copies to find.
  FileStamp stamp(BlockCache* keep = nullptr);

 private:
  bool read_whole(host::File& file);

  bool open_ = false;
  host::MappedFile whole_;            // bytes_ or mapping_, or nothing
  std::unique_ptr<uint8_t[]> bytes_;  // a small file, read whole
  host::MappedFile mapping_;
  host::File file_;  // only while not in memory
  host::FileId id_;
  SourceStats* stats_ = nullptr;
};

// Old files stamped ahead of their blocks, kept open for OPEN_SOURCE.
class KeptOldFiles {
 public:
  void keep(std::string host_path, OldFile file);
  // The file kept under host_path while the path still names it. seen is
  // what the path's lookup found there, when it did (see
  // PathResolver::to_host): a file seen needs no second look.
  OldFile take(const std::string& host_path, const std::optional<host::Entry>& seen = std::nullopt);

 private:
  void forget(const OldFile& file);  // its share of the limits

  static constexpr size_t kMostKept = 4096;  // mappings hold no descriptor
  static constexpr size_t kMostDescriptors = 16;
  static constexpr size_t kMostOwnBytes = 8 << 20;  // of small files read whole
  std::unordered_map<std::string, OldFile> files_;
  size_t descriptors_ = 0;
  size_t own_bytes_ = 0;
};

// CHECK_SOURCE's stamp of an old file: (0, 0) when it cannot be opened. The
// file is kept for the OPEN_SOURCE that follows.
FileStamp stamp_old_file(RunState& run, std::string_view dos_path);

}  // namespace haldrun
