// The run's target file (the new version, written front to back) through a
// buffer of its own, and the commands that open and close both files.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/format/format.h"
#include "engine/files/source_file.h"
#include "engine/files/writer_thread.h"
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
// not be read back whole. A large file's buffers go out through a thread of
// their own.
class TargetFile {
 public:
  ~TargetFile() { abandon(); }
  bool is_open() const { return bool(file_); }
  // expected_size: what the payload says the file will hold; a large one
  // is written through a thread of its own.
  void open(host::File file, uint64_t expected_size = 0);
  // Short pieces are gathered in the buffer; this part is inline for the
  // command loop.
  void write(const uint8_t* bytes, size_t size) {
    if (size < kDirectWrite && size <= capacity_ - used_) {
      std::memcpy(buffer_ + used_, bytes, size);
      used_ += size;
      return;
    }
    write_through(bytes, size);
  }
  void fill(uint8_t byte, size_t count);
  // Free room in the buffer for up to size bytes (less only when the buffer
  // is smaller), for a read or the command loop's copies to land in
  // directly; commit says how much did.
  struct Room {
    uint8_t* data;
    size_t size;
  };
  Room room(size_t size);
  // All the free room, once at least least bytes are free.
  Room free_room(size_t least) {
    room(least);
    return {buffer_ + used_, capacity_ - used_};
  }
  void commit(size_t size) { used_ += size; }
  // From here on the buffers go out through a thread of their own, as a
  // large target's do: for a target whose bytes cost more to lay out than
  // to write, the command loop's crew. No room given before stays valid.
  void write_aside();
  // Writes out, fsyncs and closes; nullopt when a write, the sync or the
  // close failed.
  std::optional<FinishedTarget> finish();
  // Writes out what is buffered and closes, as an ending process would.
  void abandon();

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  // What a file written without the thread gathers before a write: a
  // buffer that stays in the cache, and whose pages are touched once for
  // the run rather than once for each of a large buffer's pages.
  static constexpr size_t kOwnBufferUsed = 128 << 10;
  // and up, written from where it lies while no writer thread runs
  static constexpr size_t kDirectWrite = 32 << 10;
  static constexpr uint64_t kWriterFrom = 16 << 20;  // smaller ones are written faster without

  void write_through(const uint8_t* bytes, size_t size);
  void flush();
  void put(const uint8_t* bytes, size_t size);
  void start_writer();
  void end_writer();

  host::File file_;
  std::unique_ptr<uint8_t[]> own_buffer_;
  uint8_t* buffer_ = nullptr;  // own_buffer_, or one of the writer's
  std::unique_ptr<WriterThread> writer_;
  size_t used_ = 0;
  size_t capacity_ = 0;  // of buffer_
  bool failed_ = false;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
};

// The handlers of OP_OPEN_TARGET, OP_CLOSE_TARGET, OP_OPEN_SOURCE and
// OP_CLOSE_SOURCE.
void open_target(RunState& run);
void close_target(RunState& run);
void open_source(RunState& run);
void close_source(RunState& run);

}  // namespace haldrun
