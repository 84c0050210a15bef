// The run's source file (the old version, read anywhere) and target file
// (the new version, written front to back), each with a buffer of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace haldrun {

struct RunState;

class TargetFile {
 public:
  ~TargetFile() { abandon(); }
  bool is_open() const { return fd_ >= 0; }
  void open(int fd);
  void write(const uint8_t* bytes, size_t size);
  void fill(uint8_t byte, size_t count);
  // Writes out, fsyncs and closes; false when any write or the sync failed.
  bool finish();
  // Writes out what is buffered and closes, as an ending process would.
  void abandon();

 private:
  void flush();

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

// The source position is kept here, not in the kernel: a move inside the
// buffered window costs no system call.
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

 private:
  bool refill();

  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t position_ = 0;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
};

// The DestinationDir in front of the name, in the name's own string slot.
void prefix_destination(RunState& run, std::string& name);

void op_open_target(RunState& run);
void op_close_target(RunState& run);
void op_open_source(RunState& run);
void op_close_source(RunState& run);

}  // namespace haldrun
