// The run's source file (the old version, read anywhere) and target file
// (the new version, written front to back), each with a buffer of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/format.h"
#include "host/disk.h"

namespace haldrun {

struct RunState;

// What a finished target turned out to be: the stamp of the bytes written
// and the file that holds them.
struct FinishedTarget {
  FileStamp stamp;
  host::FileId file;
};

// The stamp is taken of the bytes as they go out, so a finished file need
// not be read back whole.
class TargetFile {
 public:
  ~TargetFile() { abandon(); }
  bool is_open() const { return fd_ >= 0; }
  void open(int fd);
  void write(const uint8_t* bytes, size_t size);
  void fill(uint8_t byte, size_t count);
  // Writes out, fsyncs and closes; nullopt when a write, the sync or the
  // close failed.
  std::optional<FinishedTarget> finish();
  // Writes out what is buffered and closes, as an ending process would.
  void abandon();

 private:
  void flush();
  void put(const uint8_t* bytes, size_t size);

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
};

// The source position is kept here, not in the kernel, over a small cache
// of aligned blocks: a move inside a cached block costs no system call, and
// a payload that jumps about reads one block per miss, not a whole window.
class SourceFile {
 public:
  ~SourceFile() { close(); }
  bool is_open() const { return fd_ >= 0; }
  void open(int fd);
  void close();
  // A move to before the start leaves the position where it was; past the
  // end is allowed.
  void move(int64_t amount);
  // Copies count bytes from the position on; at or past the end each missing
  // byte is 0xFF and the position stays.
  void copy_to(TargetFile& target, uint32_t count);
  uint64_t position() const { return position_; }

  static constexpr size_t kBlockSize = 128 << 10;
  static constexpr size_t kBlocks = 32;  // 4 MiB: a library's jumps between its sections stay cached
  static constexpr size_t kReadAhead = 8;

 private:
  struct Block {
    uint64_t index = UINT64_MAX;  // which block of the file it holds
    size_t size = 0;              // bytes read; short only at the end
  };
  // The cached block that holds the position, read in if needed.
  const Block& block_at_position();

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  Block blocks_[kBlocks];
  uint64_t position_ = 0;
  uint64_t next_miss_ = 0;  // the block a forward run would miss next
};

void op_open_target(RunState& run);
void op_close_target(RunState& run);
void op_open_source(RunState& run);
void op_close_source(RunState& run);

}  // namespace haldrun
