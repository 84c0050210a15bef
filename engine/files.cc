/*
 * Rebuilds a file from an old one: the open and close commands set up a source and a target, and
 * SourceFile::copy_to moves old bytes through a read window into the target's write buffer. A
 * write failure is only remembered while the target is open and comes out in finish. Closing the
 * target then reads the file back by its path and compares its stamp with the one in the payload;
 * a failed write or a mismatch aborts the patch.
 */
#include "engine/files.h"

#include <algorithm>
#include <cstring>

#include "engine/file_stamp.h"
#include "engine/payload.h"
#include "engine/report.h"
#include "engine/run_state.h"
#include "engine/texts.h"
#include "host/disk.h"

namespace haldrun {

namespace {
constexpr size_t kFileBuffer = 1 << 20;
}

void TargetFile::open(int fd) {
  if (!buffer_) buffer_ = alloc_or_abort(kFileBuffer);
  fd_ = fd;
  used_ = 0;
  failed_ = false;
}

void TargetFile::flush() {
  // Once a write failed, the rest is dropped: the stamp check reports it.
  if (used_ > 0 && !failed_ && !host::write_all(fd_, buffer_.get(), used_)) failed_ = true;
  // Reset even after a failure: with used_ left at kFileBuffer, write and fill would get pieces of
  // 0 bytes and never end.
  used_ = 0;
}

void TargetFile::write(const uint8_t* bytes, size_t size) {
  // Bytes may bypass the buffer only while it is empty, or they would reach the file ahead of
  // those still waiting.
  if (used_ == 0 && size >= kFileBuffer) {
    if (!failed_ && !host::write_all(fd_, bytes, size)) failed_ = true;
    return;
  }
  while (size > 0) {
    size_t piece = std::min(size, kFileBuffer - used_);
    std::memcpy(buffer_.get() + used_, bytes, piece);
    used_ += piece;
    bytes += piece;
    size -= piece;
    if (used_ == kFileBuffer) flush();
  }
}

void TargetFile::fill(uint8_t byte, size_t count) {
  while (count > 0) {
    size_t piece = std::min(count, kFileBuffer - used_);
    std::memset(buffer_.get() + used_, byte, piece);
    used_ += piece;
    count -= piece;
    if (used_ == kFileBuffer) flush();
  }
}

bool TargetFile::finish() {
  flush();
  bool synced = host::sync_and_close(fd_);
  // Cleared whatever the outcome, so that the destructor's abandon does not close the descriptor a
  // second time.
  fd_ = -1;
  return synced && !failed_;
}

void TargetFile::abandon() {
  if (fd_ < 0) return;
  flush();
  host::close_file(fd_);
  fd_ = -1;
}

void SourceFile::open(int fd) {
  if (!buffer_) buffer_ = alloc_or_abort(kFileBuffer);
  fd_ = fd;
  position_ = 0;
  window_start_ = 0;
  window_size_ = 0;
}

void SourceFile::close() {
  if (fd_ >= 0) host::close_file(fd_);
  fd_ = -1;
}

void SourceFile::move(int64_t amount) {
  if (amount < 0 && uint64_t(-amount) > position_) return;  // a failed seek
  // A negative amount wraps round to a subtraction in 64 bits: 100 and -30 give 70.
  position_ += uint64_t(amount);
}

bool SourceFile::refill() {
  long n = host::read_at(fd_, buffer_.get(), kFileBuffer, position_);
  if (n <= 0) return false;
  window_start_ = position_;
  window_size_ = size_t(n);
  return true;
}

void SourceFile::copy_to(TargetFile& target, uint32_t count) {
  while (count > 0) {
    bool in_window = position_ >= window_start_ && position_ < window_start_ + window_size_;
    if (!in_window && !refill()) {
      // With 10 bytes in the file, a copy of 5 from position 8 takes 2, then refill at 10 gets
      // nothing and the last 3 become 0xFF, position_ staying at 10.
      target.fill(0xFF, count);
      return;
    }
    size_t offset = size_t(position_ - window_start_);
    size_t piece = std::min<size_t>(count, window_size_ - offset);
    target.write(buffer_.get() + offset, piece);
    position_ += piece;
    count -= uint32_t(piece);
  }
}

void prefix_destination(RunState& run, std::string& name) { name.insert(0, run.destination); }

void op_open_target(RunState& run) {
  std::string& name = read_string(run);
  read_u32le(run);  // carries the expected length; nothing uses it
  prefix_destination(run, name);
  // TargetFile::open overwrites fd_ without closing it, so a target still open has to be caught
  // first.
  if (run.target.is_open()) abort_patch(texts::kTargetAlreadyOpen);
  run.target.open(open_or_abort(name, OpenMode::Write));
  run.target_path = name;
}

void op_close_target(RunState& run) {
  FileStamp expected;
  expected.length = read_u32le(run);
  expected.crc = read_u32le(run);
  if (!run.target.is_open()) abort_patch(texts::kTargetNotOpen);
  // Closed and synced first, so the whole file is on disk when it is read back.
  bool written = run.target.finish();
  if (!written || file_stamp(run.target_path) != expected)
    abort_patch(texts::kChecksumFormat, {texts::kChecksumFailed, run.target_path});
}

void op_open_source(RunState& run) {
  std::string& name = read_string(run);
  prefix_destination(run, name);
  if (run.source.is_open()) abort_patch(texts::kSourceAlreadyOpen);
  run.source.open(open_or_abort(name, OpenMode::Read));
  print_progress(run, texts::kUpdatingFormat, {texts::kUpdating, name});
}

void op_close_source(RunState& run) {
  if (!run.source.is_open()) abort_patch(texts::kSourceNotOpen);
  run.source.close();
}

}  // namespace haldrun
