// A stream filled ahead of its reader on a thread of its own, into a few
// slots taken in turn: the reader is handed each slot whole, in place, and
// gives it back at its next read. The join of a payload dense in commands
// runs so: its walk of the commands would otherwise stand in the run's way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/format/piece_source.h"
#include "engine/packed/decoder_memory.h"
#include "host/thread.h"

namespace haldrun {

// What fills a stream's pieces: up to size bytes, fewer at its end or
// where it paused, perhaps with none: it hands out what it has rather than
// keep its reader waiting.
class Filler {
 public:
  virtual ~Filler() = default;
  virtual void start() {}  // the threads of its own, if it has any
  virtual size_t fill(uint8_t* out, size_t size) = 0;
  virtual bool paused() const { return false; }  // the last fill did, the stream goes on
  // The next bytes, at most most, handed over where they lie in place of
  // a fill: they stay there until the next fill or in_place. False where
  // the next bytes are to be filled.
  virtual bool in_place(const uint8_t*&, const uint8_t*&, size_t) { return false; }
};

class FilledAhead : public StartedSource {
 public:
  static constexpr size_t kSlots = 4;
  static size_t memory_needed(size_t slot_size) { return kSlots * DecoderMemory::rounded(slot_size); }

  // Up to length bytes of filler, in slots of slot_size taken from memory;
  // the memory is held by held, when given, until the stream goes.
  FilledAhead(std::unique_ptr<Filler> filler, size_t slot_size, uint64_t length, DecoderMemory& memory,
              std::shared_ptr<DecoderMemory> held = nullptr);
  ~FilledAhead() override;
  FilledAhead(const FilledAhead&) = delete;
  FilledAhead& operator=(const FilledAhead&) = delete;

  // A thread the system will not start ends the run at the first read
  // ("out of memory"), as the decoders' do.
  void start() override;
  // The next slot, once it is filled. What the filler threw (a decoder's
  // thread that did not start) is thrown here, after the slots before it.
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override;

 private:
  void fill_all();
  size_t fill_slot(uint8_t* slot, size_t room, bool& ended);

  std::shared_ptr<DecoderMemory> held_;  // goes after the thread and the filler
  std::unique_ptr<Filler> filler_;
  size_t slot_size_;
  uint64_t left_;  // of the length, not yet filled
  uint8_t* slots_[kSlots];

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_[kSlots] = {};  // the bytes of each slot handed over
  uint64_t made_ = 0;           // slots filled, counted from the first
  uint64_t taken_ = 0;          // slots the reader has taken
  bool holding_ = false;        // the reader holds slot taken_ - 1
  bool finished_ = false;
  bool unstarted_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  host::OwnedThread thread_;
};

}  // namespace haldrun
