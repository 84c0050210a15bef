#include "engine/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/common/abort.h"
#include "host/disk.h"
#include "host/error.h"

namespace haldrun {

void TargetFile::open(host::File file, uint64_t expected_size) {
  if (!own_buffer_) own_buffer_ = alloc_or_abort(kOwnBufferUsed);
  buffer_ = own_buffer_.get();
  file_ = std::move(file);
  used_ = 0;
  failed_ = false;
  written_ = 0;
  crc_ = 0;
  capacity_ = kOwnBufferUsed;
  if (expected_size >= kWriterFrom) start_writer();
}

void TargetFile::write_aside() {
  if (writer_ || failed_) return;
  flush();
  start_writer();
}

// The writer's buffers are filled whole: each hand-over waits on the writer.
void TargetFile::start_writer() {
  writer_ = WriterThread::start(file_, kBufferSize, crc_);
  if (!writer_) return;
  buffer_ = writer_->free_buffer();
  capacity_ = kBufferSize;
}

// Once a write failed, the rest is dropped: the check at the close reports it.
void TargetFile::put(const uint8_t* bytes, size_t size) {
  crc_ = crc_extend(crc_, bytes, size);
  written_ += size;
  if (!failed_ && !file_.write_all(bytes, size)) failed_ = true;
}

// The writer takes a full buffer and gives another.
void TargetFile::flush() {
  if (used_ == 0) return;
  if (writer_) {
    written_ += used_;
    writer_->hand_over(buffer_, used_);
    buffer_ = writer_->free_buffer();
  } else {
    put(buffer_, used_);
  }
  used_ = 0;
}

// The writer's outcome becomes the file's; its failure, the last error here.
void TargetFile::end_writer() {
  if (!writer_) return;
  WriterThread::Outcome outcome = writer_->finish();
  writer_.reset();
  buffer_ = own_buffer_.get();
  capacity_ = kOwnBufferUsed;
  crc_ = outcome.crc;
  if (outcome.failure) {
    failed_ = true;
    errno = outcome.failure->code;
    host::failed(outcome.failure->operation, outcome.failure->path);
  }
}

void TargetFile::write_through(const uint8_t* bytes, size_t size) {
  // Large pieces go out from where they lie, saving a copy through the
  // buffer; the writer thread takes only its own buffers.
  if (size >= kDirectWrite && !writer_) {
    flush();
    put(bytes, size);
    return;
  }
  while (size > 0) {
    size_t piece = std::min(size, capacity_ - used_);
    std::memcpy(buffer_ + used_, bytes, piece);
    used_ += piece;
    bytes += piece;
    size -= piece;
    if (used_ == capacity_) flush();
  }
}

void TargetFile::fill(uint8_t byte, size_t count) {
  while (count > 0) {
    size_t piece = std::min(count, capacity_ - used_);
    std::memset(buffer_ + used_, byte, piece);
    used_ += piece;
    count -= piece;
    if (used_ == capacity_) flush();
  }
}

TargetFile::Room TargetFile::room(size_t size) {
  if (capacity_ - used_ < size) flush();
  return {buffer_ + used_, std::min(size, capacity_ - used_)};
}

std::optional<FinishedTarget> TargetFile::finish() {
  flush();
  end_writer();
  auto file = file_.identity();
  bool synced = file_.sync_and_close();
  if (failed_ || !synced || !file) return std::nullopt;
  return FinishedTarget{{uint32_t(written_), crc_}, *file};
}

void TargetFile::abandon() {
  if (!file_) return;
  flush();
  end_writer();
  file_.close();
}

}  // namespace haldrun
