#include "engine/files/writer_thread.h"

#include <system_error>

#include "engine/format/format.h"
#include "engine/common/report.h"

namespace haldrun {

WriterThread::WriterThread(host::File& file, size_t buffer_size, uint32_t crc)
    : file_(file), storage_(alloc_or_abort(kBuffers * buffer_size)), outcome_{crc, std::nullopt} {
  for (size_t i = 0; i < kBuffers; ++i) free_[free_count_++] = storage_.get() + i * buffer_size;
}

std::unique_ptr<WriterThread> WriterThread::start(host::File& file, size_t buffer_size, uint32_t crc) {
  std::unique_ptr<WriterThread> writer(new WriterThread(file, buffer_size, crc));
  try {
    writer->thread_ = std::thread([w = writer.get()] { w->write_all_handed(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return writer;
}

uint8_t* WriterThread::free_buffer() {
  std::unique_lock hold(lock_);
  changed_.wait(hold, [&] { return free_count_ > 0; });
  return free_[--free_count_];
}

void WriterThread::hand_over(uint8_t* buffer, size_t size) {
  std::lock_guard hold(lock_);
  queue_[(first_ + queued_++) % kBuffers] = {buffer, size};
  changed_.notify_all();
}

// Once a write failed, the rest is dropped, as a writer on the caller's
// thread would drop it; the CRC still takes every byte.
void WriterThread::write_all_handed() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return queued_ > 0 || ending_; });
    if (queued_ == 0) return;
    Handed next = queue_[first_];
    hold.unlock();
    outcome_.crc = crc_extend(outcome_.crc, next.buffer, next.size);
    if (!outcome_.failure && !file_.write_all(next.buffer, next.size)) outcome_.failure = host::last_error();
    hold.lock();
    first_ = (first_ + 1) % kBuffers;
    --queued_;
    free_[free_count_++] = next.buffer;
    changed_.notify_all();
  }
}

WriterThread::Outcome WriterThread::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard hold(lock_);
      ending_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  return outcome_;
}

}  // namespace haldrun
