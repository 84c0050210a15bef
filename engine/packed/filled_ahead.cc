#include "engine/packed/filled_ahead.h"

#include <algorithm>

#include "engine/common/abort.h"
#include "engine/common/texts.h"

namespace haldrun {

FilledAhead::FilledAhead(std::unique_ptr<Filler> filler, size_t slot_size, uint64_t length, DecoderMemory& memory,
                         std::shared_ptr<DecoderMemory> held)
    : held_(std::move(held)), filler_(std::move(filler)), slot_size_(slot_size), left_(length) {
  for (uint8_t*& slot : slots_) slot = memory.take(slot_size);
}

FilledAhead::~FilledAhead() {
  thread_.stop(mutex_, changed_, stopping_);
  filler_.reset();  // its threads stop before the memory goes
}

void FilledAhead::start() {
  filler_->start();
  if (thread_.start([this] { fill_all(); })) return;
  std::lock_guard lock(mutex_);
  unstarted_ = finished_ = true;
}

// As much as the filler gives, up to room, or what it has where it
// pauses: a pause is no end, but the reader may be waiting for those
// bytes. ended: the filler has no more, or the reader is going.
size_t FilledAhead::fill_slot(uint8_t* slot, size_t room, bool& ended) {
  size_t used = 0;
  while (used < room) {
    size_t n = filler_->fill(slot + used, room - used);
    used += n;
    if (n > 0) continue;
    if (!filler_->paused()) ended = true;
    if (ended || used > 0) break;
    std::lock_guard lock(mutex_);
    if (stopping_) ended = true;
    if (ended) break;
  }
  return used;
}

void FilledAhead::fill_all() {
  for (bool ended = false; !ended && left_ > 0;) {
    uint8_t* slot;
    {
      std::unique_lock lock(mutex_);
      // The slot the reader holds stays its own until it asks again.
      changed_.wait(lock, [&] { return made_ < taken_ + kSlots - (holding_ ? 1 : 0) || stopping_; });
      if (stopping_) break;
      slot = slots_[made_ % kSlots];
    }
    size_t used = 0;
    try {
      used = fill_slot(slot, size_t(std::min<uint64_t>(slot_size_, left_)), ended);
    } catch (...) {  // the run's to answer, on its own thread
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      break;
    }
    left_ -= used;
    if (used == 0) continue;
    std::lock_guard lock(mutex_);
    filled_[made_ % kSlots] = used;
    ++made_;
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool FilledAhead::next_piece(const uint8_t*& begin, const uint8_t*& end) {
  std::unique_lock lock(mutex_);
  if (holding_) {
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return made_ > taken_ || finished_; });
  if (unstarted_) abort_patch(texts::kOutOfMemory);
  if (made_ == taken_ && failure_) std::rethrow_exception(failure_);
  if (made_ == taken_) return false;
  size_t index = size_t(taken_ % kSlots);
  ++taken_;
  holding_ = true;
  begin = slots_[index];
  end = begin + filled_[index];
  return true;
}

}  // namespace haldrun
