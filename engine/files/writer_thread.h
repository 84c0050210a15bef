// A large target's writes, made on a thread of their own: the command loop
// fills one buffer while the system takes the one before, and the CRC of
// the bytes is summed on the way out. The buffers go out in the order they
// were handed over, each whole, and the file is not touched otherwise: the
// sync and the close stay with the caller, after finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/error.h"
#include "host/file.h"

namespace haldrun {

class WriterThread {
 public:
  static constexpr size_t kBuffers = 3;

  // Null when no thread could be started; the caller writes itself then.
  // The CRC goes on from crc, that of the bytes written before.
  static std::unique_ptr<WriterThread> start(host::File& file, size_t buffer_size, uint32_t crc);
  ~WriterThread() { finish(); }

  // A buffer to fill, once one is free.
  uint8_t* free_buffer();
  // Queues the first size bytes of a buffer from free_buffer.
  void hand_over(uint8_t* buffer, size_t size);

  struct Outcome {
    uint32_t crc;                        // of every byte handed over
    std::optional<host::Error> failure;  // the first write that failed
  };
  // Waits until every buffer is out and ends the thread; no buffer may be
  // handed over after. Called again, it gives the same outcome.
  Outcome finish();

 private:
  WriterThread(host::File& file, size_t buffer_size, uint32_t crc);
  void write_all_handed();

  struct Handed {
    uint8_t* buffer;
    size_t size;
  };

  host::File& file_;
  std::unique_ptr<uint8_t[]> storage_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint8_t* free_[kBuffers];
  size_t free_count_ = 0;
  Handed queue_[kBuffers];  // a ring: first_ is the oldest
  size_t first_ = 0, queued_ = 0;
  bool ending_ = false;
  std::thread thread_;
  Outcome outcome_{0, std::nullopt};
};

}  // namespace haldrun
