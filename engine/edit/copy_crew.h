// The command loop's copies spread over threads, for an old file too large
// for the processor's caches: each copy after a jump waits on memory (and
// on the page tables), and threads wait side by side where one would wait
// in turn. The loop scans the commands and lays the target out in a region
// of its buffer, a job of commands at a time; a job is a copy of the decoder
// where the job begins, and a thread of the crew decodes its commands again
// and copies their pieces to where the job's bytes go. The region is whole
// once end() returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/edit/edit_decoder.h"
#include "host/thread.h"

namespace haldrun {

class CopyCrew {
 public:
  // The bytes of a job, about: the loop cuts the jobs.
  static constexpr size_t kJobBytes = 64 << 10;

  CopyCrew() = default;
  CopyCrew(const CopyCrew&) = delete;
  CopyCrew& operator=(const CopyCrew&) = delete;
  ~CopyCrew();

  // Starts the threads the first time; false when none would start, and
  // the caller copies on its own.
  bool ready();

  // A region of size bytes at to; the last kSlack bytes of it are left for
  // the chunks of short pieces to run over.
  void begin(uint8_t* to, size_t size);
  // The bytes the region has left.
  size_t room() const { return room_ - laid_; }
  // A job: the commands that from decodes from op on, up to commands_end,
  // lay out the region's next bytes.
  void hand_out(const Decoder& from, uint8_t op, const uint8_t* commands_end, size_t bytes);
  // Waits until every job of the region is copied; gives its bytes.
  size_t end();

 private:
  struct Job {
    std::optional<Decoder> from;
    uint8_t op;
    const uint8_t* commands_end;  // where from is to drain
    uint8_t *to, *end;
  };
  // A region holds fewer jobs than this: a slot is free again once the
  // region it was used in has ended.
  static constexpr size_t kJobs = 64;

  void work();
  std::optional<uint32_t> take(uint32_t published);
  void finish(uint32_t n);
  void run_job(Job& job);

  std::vector<host::OwnedThread> threads_;
  bool tried_ = false;
  std::unique_ptr<Job[]> jobs_;
  // The region being laid out.
  uint8_t* region_ = nullptr;
  size_t room_ = 0, laid_ = 0;
  // Jobs are numbered from 0 for the crew's life.
  std::atomic<uint32_t> published_{0};  // jobs handed out
  std::atomic<uint32_t> taken_{0};      // taken by a thread
  std::atomic<uint32_t> finished_{0};   // copied
  std::atomic<bool> stopping_{false};
};

// A job's batch of pieces copied from to on, none of its bytes past end;
// gives where the next piece goes.
uint8_t* copy_batch(uint8_t* to, const uint8_t* end, const Batch& batch);
template <DifferenceKind kind>
uint8_t* copy_batch(uint8_t* to, const uint8_t* end, const RebuildBatchOf<kind>& batch);

}  // namespace haldrun
