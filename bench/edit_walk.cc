/*
 * Turns a budget of opcode uses into a runnable edit block and the file it produces. With an exact
 * size, fit_output first adjusts the counts; Walker then draws opcodes at random by their
 * remaining uses, tests the next count of each against the source position, and writes the command
 * and its output together. When nothing left can run, it moves to the middle of the source and
 * goes on. Bytes that the counts could not supply are appended after the walk.
 */
#include "bench/edit_walk.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

using haldrun::Family;
using haldrun::LengthClass;

constexpr size_t kSeekForward = haldrun::OP_SEEK_FORWARD - haldrun::kFirstEditOpcode;
constexpr size_t kSeekBack = haldrun::OP_SEEK_BACK - haldrun::kFirstEditOpcode;

uint8_t opcode_at(size_t index) { return uint8_t(haldrun::kFirstEditOpcode + index); }

// Skip, Back and the seeks move the source position without adding to the new file.
bool writes_output(size_t index) {
  if (index >= kSeekForward) return false;
  Family f = haldrun::family_of(opcode_at(index));
  return f == Family::Add || f == Family::Copy || f == Family::Replace;
}

// The range a count of this opcode may take.
std::pair<uint32_t, uint32_t> class_range(size_t index) {
  switch (haldrun::class_of(opcode_at(index))) {
    case LengthClass::One: return {1, 1};
    case LengthClass::Two: return {2, 2};
    case LengthClass::Short: return {haldrun::kShortBase, haldrun::kMaxShortCount};
    default: return {haldrun::kLongBase, haldrun::kMaxLongCount};
  }
}

// Stretches or shrinks output counts, long classes first, to reach size;
// returns what is left over (positive: bytes still missing).
int64_t fit_output(EditBudget& budget, uint64_t size, uint32_t cap) {
  int64_t missing = int64_t(size) - int64_t(output_size(budget));
  // Long counts have the most room, so they take the change first; One and Two have a single value
  // and cannot help.
  for (LengthClass pass : {LengthClass::Long, LengthClass::Short}) {
    for (size_t i = 0; i < kSeekForward && missing != 0; ++i) {
      if (!writes_output(i) || haldrun::class_of(opcode_at(i)) != pass) continue;
      auto [lo, hi] = class_range(i);
      // The cap keeps a stretched count placeable in the source, but never pushes hi below the
      // class minimum.
      hi = std::max(lo, std::min(hi, cap));
      for (uint32_t& c : budget.counts[i]) {
        // What the clamp refuses carries on to the next count: with 300 bytes too many, a count of
        // 400 and a minimum of 259, the count drops by 141 and 159 remain.
        int64_t wanted = std::clamp<int64_t>(int64_t(c) + missing, lo, hi);
        missing -= wanted - int64_t(c);
        c = uint32_t(wanted);
        if (missing == 0) break;
      }
    }
  }
  return missing;
}

class Walker {
 public:
  Walker(const Bytes& old_bytes, EditBudget& budget, avelin::Random& rng, WalkResult& out)
      : old_(old_bytes), size_(int64_t(old_bytes.size())), budget_(budget), rng_(rng), out_(out) {
    for (size_t i = 0; i < next_.size(); ++i) left_ += budget_.counts[i].size();
  }

  void run() {
    while (left_ > 0) {
      std::optional<size_t> op = choose();
      if (!op) {  // only moves the wrong way are left: recentre the source
        out_.edits.move(size_ / 2 - pos_);
        pos_ = size_ / 2;
        ++out_.extra_commands;
        continue;
      }
      // Using up the count and lowering left_ belong together: choose relies on left_ being the
      // sum of all remaining uses.
      perform(*op, budget_.counts[*op][next_[*op]++]);
      --left_;
    }
  }

 private:
  uint32_t next_count(size_t i) const { return budget_.counts[i][next_[i]]; }
  size_t remaining(size_t i) const { return budget_.counts[i].size() - next_[i]; }

  // Call it for an opcode with uses remaining, since next_count reads the next unused entry.
  // Counts go in order, so a later, smaller one cannot stand in for one that doesn't fit.
  bool feasible(size_t i) const {
    if (i == kSeekForward) return size_ - pos_ >= budget_.seek_min;
    if (i == kSeekBack) return pos_ >= budget_.seek_min;
    int64_t c = next_count(i);
    switch (haldrun::family_of(opcode_at(i))) {
      case Family::Add: return true;
      case Family::Back: return pos_ >= c;
      default: return pos_ + c <= size_;
    }
  }

  // An opcode drawn by its remaining uses; nullopt when none can run here.
  std::optional<size_t> choose() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Picks in proportion to remaining uses: with 3, 0 and 5 left, a draw of 4 passes the first
      // two and lands on the third. The draw is below left_, so the loop stops inside the array.
      uint64_t r = rng_.below(left_);
      size_t i = 0;
      while (r >= remaining(i)) r -= remaining(i++);
      if (feasible(i)) return i;
    }
    // After eight misses a scan settles it, so nullopt means that truly nothing fits, not bad
    // luck.
    for (size_t i = 0; i < next_.size(); ++i)
      if (remaining(i) > 0 && feasible(i)) return i;
    return std::nullopt;
  }

  uint32_t seek_amount(int64_t room) {
    int64_t hi = std::min<int64_t>(budget_.seek_max, room);
    // feasible has already made sure that room is at least seek_min; a room of 70000 with a
    // minimum of 65541 limits the amount to 70000.
    return uint32_t(rng_.range(budget_.seek_min, std::max<int64_t>(budget_.seek_min, hi)));
  }

  void perform(size_t i, uint32_t count) {
    if (i == kSeekForward || i == kSeekBack) {
      bool forward = i == kSeekForward;
      uint32_t amount = seek_amount(forward ? size_ - pos_ : pos_);
      forward ? out_.edits.seek_forward(amount) : out_.edits.seek_back(amount);
      // Without the cast the negated amount would wrap as unsigned and throw the position far
      // forward.
      pos_ += forward ? amount : -int64_t(amount);
      return;
    }
    Family family = haldrun::family_of(opcode_at(i));
    LengthClass length_class = haldrun::class_of(opcode_at(i));
    Bytes literals;
    if (family == Family::Add) {
      for (uint32_t n = 0; n < count; ++n) literals.push_back(rng_.byte());
    } else if (family == Family::Replace) {  // the old bytes, changed a little
      // Adding 1 to 3 modulo 256 means that a replaced byte always differs from the old one.
      for (uint32_t n = 0; n < count; ++n) literals.push_back(uint8_t(old_[size_t(pos_ + n)] + 1 + rng_.below(3)));
    }
    out_.edits.edit(family, length_class, count, literals);
    if (family == Family::Copy)
      out_.new_bytes.insert(out_.new_bytes.end(), old_.begin() + pos_, old_.begin() + pos_ + count);
    out_.new_bytes.insert(out_.new_bytes.end(), literals.begin(), literals.end());
    if (family == Family::Back) pos_ -= count;
    else if (family != Family::Add) pos_ += count;
  }

  const Bytes& old_;
  int64_t size_;
  EditBudget& budget_;
  avelin::Random& rng_;
  WalkResult& out_;
  std::array<size_t, 22> next_{};
  uint64_t left_ = 0;
  int64_t pos_ = 0;
};

}  // namespace

// Copy counts of 5 and 7 with a Skip of 100 give 12.
uint64_t output_size(const EditBudget& budget) {
  uint64_t total = 0;
  for (size_t i = 0; i < kSeekForward; ++i)
    if (writes_output(i))
      for (uint32_t c : budget.counts[i]) total += c;
  return total;
}

// The budget is taken by value because fitting rewrites its counts; the caller's stays as it was.
WalkResult walk_edits(const Bytes& old_bytes, EditBudget budget, avelin::Random& rng,
                      std::optional<size_t> exact_size) {
  WalkResult out;
  int64_t missing = 0;
  if (exact_size) {
    missing = fit_output(budget, *exact_size, uint32_t(std::max<size_t>(old_bytes.size() / 4, 1)));
    // Negative means that even with the counts at their class minimum the output is too long, and
    // no command can take bytes back.
    if (missing < 0) throw std::logic_error("edit budget writes more than the exact size");
  }
  Walker(old_bytes, budget, rng, out).run();
  if (missing > 0) {  // too few output commands to stretch: new bytes at the end
    Bytes tail(static_cast<size_t>(missing), 0);
    for (uint8_t& b : tail) b = rng.byte();
    out.edits.add(tail);
    out.new_bytes.insert(out.new_bytes.end(), tail.begin(), tail.end());
    ++out.extra_commands;
  }
  return out;
}

}  // namespace bench
