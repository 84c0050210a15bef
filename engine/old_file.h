// An old file of the game, opened once for all its uses: CHECK_SOURCE stamps
// it and OPEN_SOURCE reads it. It is mapped whole where the system allows,
// so neither needs a read of its own; else its descriptor is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/format.h"
#include "host/disk.h"

namespace haldrun {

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
  bool is_open() const { return mapping_ || fd_ >= 0; }
  void close();

  const host::FileId& id() const { return id_; }
  // The whole file, when it is mapped.
  const host::MappedFile& mapping() const { return mapping_; }
  // read_at on the file when it is not mapped; counted.
  long read_at(void* buf, size_t size, uint64_t offset);

  // Length and CRC of the whole file. A read error ends the file, as the
  // end does.
  FileStamp stamp();

 private:
  host::MappedFile mapping_;
  int fd_ = -1;  // only while not mapped
  host::FileId id_;
  SourceStats* stats_ = nullptr;
};

// Old files stamped ahead of their blocks, kept open for OPEN_SOURCE.
class KeptOldFiles {
 public:
  void keep(std::string host_path, OldFile file);
  // The file kept under host_path while the path still names it.
  OldFile take(const std::string& host_path);

 private:
  static constexpr size_t kMostKept = 4096;  // mappings hold no descriptor
  static constexpr size_t kMostDescriptors = 16;
  std::unordered_map<std::string, OldFile> files_;
  size_t descriptors_ = 0;
};

// CHECK_SOURCE's stamp of an old file: (0, 0) when it cannot be opened. The
// file is kept for the OPEN_SOURCE that follows.
FileStamp stamp_old_file(RunState& run, std::string_view dos_path);

}  // namespace haldrun
