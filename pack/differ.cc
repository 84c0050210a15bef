#include "pack/differ.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pack/byte_masks.h"
#include "pack/match_index.h"
#include "pack/piece_candidates.h"
#include "host/thread.h"

namespace haldrun::pack {

namespace {

// How many alignments left lately are remembered as ways back.
constexpr size_t kRecent = 6;
// A candidate's exact match is measured up to this far; past it a copy
// costs the same whatever its length.
constexpr int64_t kMeasureCap = 256;
// What a move costs past the reach of the long skips, and what a candidate
// that needs one must save besides.
constexpr int64_t kSeekCost = 5;
constexpr int64_t kFarMargin = 2;
// What a move costs that has no operand (a shift by a byte or two).
constexpr int64_t kBareMove = 1;
// Shifts of the current alignment by up to kShift bytes are tried where it
// fails, if they match at least kShortMatch bytes.
constexpr int64_t kShift = 16;
constexpr int64_t kShortMatch = 4;
// Where the bytes since the last match number k * kStepEvery, the index is
// asked at every (k + 1)-th position, at most every kMaxStep-th.
constexpr int64_t kStepEvery = 32;
constexpr int64_t kMaxStep = 3;
// A run this long at the current alignment lets the walk keep it.
constexpr int64_t kResume = 5;
// A switch is put off while one up to kLazy bytes on saves more, by more
// than kLazyMargin a byte: the first alignment that pays is often a short
// match just before a long one elsewhere. Each byte looked ahead costs a
// search as dear as the rest of the walk on some files.
constexpr int64_t kLazy = 1;
constexpr int64_t kLazyMargin = 1;
// The index is told this many positions ahead what the walk will ask.
constexpr int64_t kPrefetch = 3;
// New files are cut into pieces of at least this size and under twice it,
// matched side by side. The cuts depend on the file alone, so the payload
// does not depend on the machine's thread count.
constexpr size_t kPieceSize = size_t(1) << 20;
// Where each piece is diffed with several weightings and the cheapest
// kept, the pieces are smaller: each quarter of a megabyte with a
// weighting of its own packs smaller (libcrypto.so.3 3.9 %, omni.ja 0.5 %,
// libxul.so 0.3 % against pieces of 1 MiB; at 128 KiB libcrypto.so.3 packs
// 2 % larger), and a file under 2 MiB is matched on several threads.
constexpr size_t kWeighedPieceSize = size_t(1) << 18;
// How many runs of one aligned stretch a single REPLACE may span.
constexpr size_t kReplaceSpan = 32;
// Aligned stretches are solved this many runs at a time, cut after a
// matching run at least kChunkCut long.
constexpr size_t kChunkRuns = 4096;
constexpr uint64_t kChunkCut = 16;

class Differ {
 public:
  // new_file is one piece of the new file; start is where the old file is
  // first expected to line up with it (its own offset in the new file).
  // candidates, where given, stands for the index on this piece.
  Differ(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, const MatchIndex& index, int64_t start,
         DiffWeights weights, const PieceCandidates* candidates = nullptr)
      : old_(old_file),
        new_(new_file),
        index_(index),
        candidates_(candidates),
        weights_(weights),
        start_(std::min<int64_t>(start, int64_t(old_file.size()))) {
    recent_.fill(start_);
  }

  // The script from source position 0; also gives where it leaves the source.
  EditScript run();
  int64_t final_pointer() const { return pointer_; }

 private:
  bool same(int64_t new_pos, int64_t offset) const {
    int64_t old_pos = new_pos + offset;
    return old_pos >= 0 && old_pos < int64_t(old_.size()) && old_[size_t(old_pos)] == new_[size_t(new_pos)];
  }
  int64_t run_length(int64_t new_pos, int64_t offset, int64_t cap) const;
  int64_t miss_length(int64_t new_pos, int64_t offset, int64_t cap) const;
  bool starts_short_match(int64_t new_pos, int64_t offset) const;
  uint64_t shifts_matching_first_byte(int64_t p, int64_t offset) const;
  uint64_t equal_bytes(int64_t from, int64_t offset, int64_t count) const;
  int64_t window_cost(int64_t from, int64_t end, int64_t offset) const;
  struct Switch {
    int64_t offset;  // the new alignment, old = new + offset
    int64_t start;   // where its stretch starts in the new file
    int64_t saving;  // bytes it saves over the current alignment, less its move
  };
  std::optional<Switch> better_alignment(int64_t p, int64_t offset, int64_t good, bool ask_index) const;
  void take_back(Switch& s, int64_t offset, int64_t stretch, int64_t& good) const;
  int64_t better_switch_ahead(int64_t p, int64_t offset, int64_t good, int64_t saving) const;
  // The current alignment's window_cost from p to end, kept while the
  // candidates at one position are weighed: most share one window.
  struct CurrentCost {
    int64_t end = -1, cost = 0;
  };
  int64_t savings(int64_t p, int64_t offset, int64_t candidate, int64_t length, CurrentCost& current) const;
  void remember(int64_t offset);
  struct Run {
    bool same;
    uint64_t length;
  };
  void aligned(int64_t new_start, int64_t old_start, int64_t length);
  void encode_runs(const std::vector<Run>& runs);
  void gap(int64_t length, std::optional<int64_t> next_old);

  std::span<const uint8_t> old_, new_;
  const MatchIndex& index_;
  const PieceCandidates* candidates_;
  DiffWeights weights_;
  int64_t start_;
  std::array<int64_t, kRecent> recent_{};  // alignments left lately
  EditScript script_;
  int64_t pointer_ = 0;  // the source position after the script so far
};

// Bytes from new_pos on that the alignment old = new + offset matches, up to cap.
int64_t Differ::run_length(int64_t new_pos, int64_t offset, int64_t cap) const {
  int64_t old_pos = new_pos + offset;
  if (old_pos < 0) return 0;
  int64_t limit = std::min({cap, int64_t(new_.size()) - new_pos, int64_t(old_.size()) - old_pos});
  const uint8_t* a = new_.data() + new_pos;
  const uint8_t* b = old_.data() + old_pos;
  int64_t n = 0;
  // Eight bytes at a time: the first that differs is the lowest set byte
  // of their difference, read in the machine's own order.
  for (; n + 8 <= limit; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x == y) continue;
    uint64_t d = x ^ y;
    return n + (std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d)) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Bytes from new_pos on, up to cap, that the alignment old = new + offset
// misses (an old position outside the old file misses too).
int64_t Differ::miss_length(int64_t new_pos, int64_t offset, int64_t cap) const {
  int64_t old_pos = new_pos + offset;
  int64_t before = old_pos < 0 ? std::min(cap, -old_pos) : 0;  // missed ahead of the old file
  int64_t limit = std::min(cap, int64_t(old_.size()) - old_pos) - before;
  if (limit <= 0) return cap;
  const uint8_t* a = new_.data() + new_pos + before;
  const uint8_t* b = old_.data() + old_pos + before;
  int64_t n = 0;
  // Eight bytes at a time: the first that matches is the lowest zero byte
  // of their difference.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (uint64_t zero = zero_bytes(x ^ y)) return before + n + std::countr_zero(zero) / 8;
    }
  }
  while (n < limit && a[n] != b[n]) ++n;
  return n < limit ? before + n : cap;
}

// Whether run_length(new_pos, offset, cap) is at least kShortMatch for a
// cap of kShortMatch or more, in one compare.
bool Differ::starts_short_match(int64_t new_pos, int64_t offset) const {
  static_assert(kShortMatch == 4);
  int64_t old_pos = new_pos + offset;
  if (old_pos < 0 || old_pos + kShortMatch > int64_t(old_.size()) || new_pos + kShortMatch > int64_t(new_.size()))
    return false;
  uint32_t x, y;
  std::memcpy(&x, new_.data() + new_pos, 4);
  std::memcpy(&y, old_.data() + old_pos, 4);
  return x == y;
}

// Bit kShift + d set for each shift d in [-kShift, kShift] whose old byte
// matches new[p], eight old bytes at a time where all lie in the old file
// (most shifts fail at their first byte); a set bit may still fail later.
uint64_t Differ::shifts_matching_first_byte(int64_t p, int64_t offset) const {
  constexpr int64_t kShifts = 2 * kShift + 1, kWords = (kShifts + 7) / 8;
  static_assert(kShifts <= 64);
  constexpr uint64_t kAll = (uint64_t(1) << kShifts) - 1;
  int64_t base = p + offset - kShift;
  if (std::endian::native != std::endian::little || base < 0 || base + 8 * kWords > int64_t(old_.size()) ||
      p >= int64_t(new_.size()))
    return kAll;
  uint64_t wanted = 0x0101010101010101ull * new_[size_t(p)], mask = 0;
  for (int64_t w = 0; w < kWords; ++w) {
    uint64_t word;
    std::memcpy(&word, old_.data() + base + 8 * w, 8);
    mask |= gathered(zero_bytes(word ^ wanted)) << (8 * w);
  }
  return mask & kAll;
}

// What copy_cost and literal_cost give for the short runs a window holds.
struct RunCosts {
  static constexpr int64_t kTabled = 1024;
  std::array<int16_t, kTabled> copy, literal;
  RunCosts() {
    for (int64_t n = 0; n < kTabled; ++n) copy[size_t(n)] = int16_t(copy_cost(uint64_t(n)));
    for (int64_t n = 0; n < kTabled; ++n) literal[size_t(n)] = int16_t(literal_cost(uint64_t(n)));
  }
};
const RunCosts kRunCosts;

int64_t tabled_copy_cost(int64_t n) {
  return n < RunCosts::kTabled ? kRunCosts.copy[size_t(n)] : int64_t(copy_cost(uint64_t(n)));
}
int64_t tabled_literal_cost(int64_t n) {
  return n < RunCosts::kTabled ? kRunCosts.literal[size_t(n)] : int64_t(literal_cost(uint64_t(n)));
}

// Bit i set where new[from + i] matches old[from + offset + i], for count
// of up to 64 bytes that lie in both files.
uint64_t Differ::equal_bytes(int64_t from, int64_t offset, int64_t count) const {
  const uint8_t* a = new_.data() + from;
  const uint8_t* b = old_.data() + from + offset;
  uint64_t mask = 0;
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    mask |= gathered(zero_bytes(x ^ y)) << i;
  }
  for (; i < count; ++i) mask |= uint64_t(a[i] == b[i]) << i;
  return mask;
}

// What new[from, end) would take at one alignment: matching runs as
// copies, the others as replaced literals.
int64_t Differ::window_cost(int64_t from, int64_t end, int64_t offset) const {
  auto run_cost = [&](bool same, int64_t length) {
    return same ? 16 * tabled_copy_cost(length) : weights_.miss * tabled_literal_cost(length);
  };
  int64_t cost = 0;
  // Where the whole window lies in the old file, its runs are read off
  // masks of 64 bytes at a time.
  if (std::endian::native == std::endian::little && from + offset >= 0 &&
      end + offset <= int64_t(old_.size())) {
    int64_t run = 0;
    bool same = false;
    for (int64_t at = from; at < end; at += 64) {
      int64_t count = std::min<int64_t>(64, end - at);
      uint64_t mask = equal_bytes(at, offset, count);
      for (int64_t i = 0; i < count;) {
        bool s = (mask >> i) & 1;
        uint64_t other = s ? ~(mask >> i) : mask >> i;  // where the run ends
        int64_t length = std::min<int64_t>(count - i, std::countr_zero(other));
        if (run > 0 && s == same) {
          run += length;
        } else {
          if (run > 0) cost += run_cost(same, run);
          same = s, run = length;
        }
        i += length;
      }
    }
    return run > 0 ? cost + run_cost(same, run) : cost;
  }
  for (int64_t p = from; p < end;) {
    if (int64_t same_run = run_length(p, offset, end - p)) {
      cost += run_cost(true, same_run);
      p += same_run;
      if (p == end) break;
    }
    int64_t missed = miss_length(p, offset, end - p);
    cost += run_cost(false, missed);
    p += missed;
  }
  return cost;
}

// What the bytes from p on save at candidate's alignment over the current
// one, less the move there: both are weighed over the same window, the
// candidate's exact match or the horizon, whichever is longer.
int64_t Differ::savings(int64_t p, int64_t offset, int64_t candidate, int64_t length, CurrentCost& current) const {
  int64_t end = std::min<int64_t>(p + std::max(length, weights_.horizon), int64_t(new_.size()));
  if (current.end != end) current = {end, window_cost(p, end, offset)};
  int64_t move = int64_t(move_cost(candidate - offset));
  // A seek past the reach of a long skip often lands outside the blocks the
  // installer holds in memory: a read of its own at every run.
  if (move >= kSeekCost) move += kFarMargin;
  // A shift by a byte or two is an opcode alone, which packs as well as
  // the bytes around it: against it the bytes keep their full worth.
  int64_t worth = move <= kBareMove ? 16 : weights_.worth;
  // The candidate's first length bytes are known to match: where that run
  // ends before the measure's cap, or at the window's end, it is the
  // window's first run, and what follows starts with a miss.
  int64_t at_candidate = length < kMeasureCap || p + length == end
                             ? 16 * tabled_copy_cost(length) + window_cost(p + length, end, candidate)
                             : window_cost(p, end, candidate);
  return (current.cost - at_candidate) * worth / 256 - move;
}

// Where the current alignment fails at p, other alignments are weighed:
// small shifts of it (an insertion or a deletion), and old positions that
// share the next bytes: the longest match among them, and those nearest to
// the current alignment and to each one left lately (the way back after a
// detour). The one that saves most is taken if that is more than the
// switch margin; its stretch reaches back over the bytes before p that it
// matches too, down to good, where the current stretch ends.
std::optional<Differ::Switch> Differ::better_alignment(int64_t p, int64_t offset, int64_t good, bool ask_index) const {
  // Alignments near to each target, and the longest found.
  std::array<int64_t, kRecent + 1> targets, nearest, nearest_length;
  std::array<int64_t, kRecent + 1> distance;
  distance.fill(std::numeric_limits<int64_t>::max());
  nearest.fill(offset);  // never a candidate: found none
  targets[0] = offset;
  std::copy(recent_.begin(), recent_.end(), targets.begin() + 1);
  int64_t longest = 0, longest_at = 0;
  auto consider = [&](int64_t candidate, int64_t length) {
    if (candidate == offset || length == 0) return;
    for (size_t i = 0; i < targets.size(); ++i) {
      int64_t d = candidate > targets[i] ? candidate - targets[i] : targets[i] - candidate;
      if (d < distance[i]) distance[i] = d, nearest[i] = candidate, nearest_length[i] = length;
    }
    if (length > longest) longest = length, longest_at = candidate;
  };
  // A short insertion or deletion shifts the alignment by a few bytes,
  // often with too little after it for the index to see.
  for (uint64_t first = shifts_matching_first_byte(p, offset); first; first &= first - 1) {
    int64_t d = std::countr_zero(first) - kShift;
    if (starts_short_match(p, offset + d)) consider(offset + d, run_length(p, offset + d, kMeasureCap));
  }
  if (!candidates_ && p + 2 * kPrefetch + int64_t(MatchIndex::kKey) <= int64_t(new_.size())) {
    index_.prefetch(new_.data() + p + 2 * kPrefetch);
    index_.prefetch_bucket(new_.data() + p + kPrefetch);
  }
  if (ask_index && p + int64_t(MatchIndex::kKey) <= int64_t(new_.size())) {
    std::array<int64_t, kRecent + 1> at;
    for (size_t i = 0; i < at.size(); ++i) at[i] = p + targets[i];
    auto found = [&](size_t position) {
      int64_t candidate = int64_t(position) - p;
      consider(candidate, run_length(p, candidate, kMeasureCap));
    };
    if (candidates_) candidates_->for_each_candidate(p, at, found);
    else index_.for_each_candidate(new_.data() + p, at, found);
  }
  if (longest == 0) return std::nullopt;
  int64_t best_saving = weights_.switch_margin, best = 0;
  bool found = false;
  CurrentCost current;
  auto weigh = [&](int64_t candidate, int64_t length) {
    int64_t saving = savings(p, offset, candidate, length, current);
    if (saving > best_saving) best_saving = saving, best = candidate, found = true;
  };
  weigh(longest_at, longest);
  for (size_t i = 0; i < targets.size(); ++i)
    if (nearest[i] != offset && nearest[i] != longest_at &&
        std::find(nearest.begin(), nearest.begin() + i, nearest[i]) == nearest.begin() + i)
      weigh(nearest[i], nearest_length[i]);
  if (!found) return std::nullopt;
  int64_t start = p;
  while (start > good && start + best > 0 && same(start - 1, best)) --start;
  return Switch{best, start, best_saving};
}

// How many bytes past p a switch stands that saves more than one at p
// saving, by kLazyMargin a byte of literal it waits over; 0 if none does.
int64_t Differ::better_switch_ahead(int64_t p, int64_t offset, int64_t good, int64_t saving) const {
  for (int64_t ahead = 1; ahead <= kLazy && p + ahead < int64_t(new_.size()); ++ahead) {
    std::optional<Switch> later = better_alignment(p + ahead, offset, good, true);
    if (later && later->saving > saving + kLazyMargin * ahead) return ahead;
  }
  return 0;
}

// A new alignment that matches the end of the current stretch too takes
// it over; what is left of the stretch goes to literals when they cost
// less than copying it at its own alignment, with the move there and on.
void Differ::take_back(Switch& s, int64_t offset, int64_t stretch, int64_t& good) const {
  if (s.start != good) return;
  while (s.start > stretch && same(s.start - 1, s.offset)) --s.start;
  if (s.start == good) return;
  good = s.start;
  if (good - stretch > kMeasureCap) return;  // a long stretch always pays for its moves
  int64_t kept = int64_t(move_cost(stretch + offset - pointer_)) + window_cost(stretch, good, offset) / 16 +
                 int64_t(move_cost(s.offset - offset));
  int64_t dropped = int64_t(literal_cost(uint64_t(good - stretch)) + move_cost(good + s.offset - pointer_));
  if (dropped < kept) good = stretch;
}

// Keeps the alignment just left among the recent ones, the newest first.
void Differ::remember(int64_t offset) {
  auto end = std::remove(recent_.begin(), recent_.end(), offset);
  if (end == recent_.end()) --end;  // the oldest goes
  std::move_backward(recent_.begin(), end, end + 1);
  recent_.front() = offset;
}

// A stretch copied at one alignment: matching runs become COPY, the rest
// REPLACE. Runs are solved in chunks that end on a long matching run (a
// cut that costs nothing), so memory stays small on huge stretches.
void Differ::aligned(int64_t new_start, int64_t old_start, int64_t length) {
  if (length == 0) return;
  script_.move(old_start - pointer_);
  std::vector<Run> runs;
  int64_t offset = old_start - new_start;
  for (int64_t i = 0; i < length;) {
    int64_t same = run_length(new_start + i, offset, length - i);
    int64_t run = same > 0 ? same : miss_length(new_start + i, offset, length - i);
    if (runs.size() >= kChunkRuns && runs.back().same && runs.back().length >= kChunkCut) {
      encode_runs(runs);
      runs.clear();
    }
    runs.push_back({same > 0, uint64_t(run)});
    i += run;
  }
  encode_runs(runs);
  pointer_ = old_start + length;
}

// The cheapest split of runs into COPY and REPLACE pieces: a replace may
// swallow short matching runs when that costs less than stopping for them.
void Differ::encode_runs(const std::vector<Run>& runs) {
  // cost[j]: cheapest encoding of the first j runs; from[j]: where the last
  // piece starts, replace[j]: whether that piece is a REPLACE.
  size_t k = runs.size();
  std::vector<size_t> cost(k + 1, std::numeric_limits<size_t>::max()), from(k + 1);
  std::vector<bool> replace(k + 1);
  cost[0] = 0;
  for (size_t j = 0; j < k; ++j) {
    size_t copied = size_t(tabled_copy_cost(int64_t(runs[j].length)));
    if (runs[j].same && cost[j] + copied < cost[j + 1])
      cost[j + 1] = cost[j] + copied, from[j + 1] = j, replace[j + 1] = false;
    uint64_t total = 0;
    for (size_t t = j; t < k && t < j + kReplaceSpan; ++t) {
      total += runs[t].length;
      size_t c = cost[j] + size_t(tabled_literal_cost(int64_t(total)));
      if (c < cost[t + 1]) cost[t + 1] = c, from[t + 1] = j, replace[t + 1] = true;
    }
  }
  std::vector<size_t> cuts;
  for (size_t j = k; j > 0; j = from[j]) cuts.push_back(j);
  size_t start = 0;
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    uint64_t piece = 0;
    for (size_t r = start; r < *it; ++r) piece += runs[r].length;
    if (replace[*it]) script_.replace(piece);
    else script_.copy(piece);
    start = *it;
  }
}

// New bytes between two aligned stretches. Those that stand where the
// source must advance anyway are REPLACE (saving the move), the rest ADD.
void Differ::gap(int64_t length, std::optional<int64_t> next_old) {
  if (length == 0) return;
  if (!next_old) {
    script_.add(uint64_t(length));
    return;
  }
  int64_t delta = *next_old - pointer_;
  int64_t in_place = std::clamp<int64_t>(delta, 0, length);
  size_t all_added = literal_cost(uint64_t(length)) + move_cost(delta);
  size_t split = literal_cost(uint64_t(in_place)) +
                 (in_place < length ? literal_cost(uint64_t(length - in_place)) : 0) + move_cost(delta - in_place);
  if (in_place == 0 || all_added <= split) {
    script_.add(uint64_t(length));
    return;
  }
  script_.replace(uint64_t(in_place));
  script_.add(uint64_t(length - in_place));
  pointer_ += in_place;
}

// Walks the new file along one alignment (old = new + offset) while it
// matches; where it fails, a better alignment is looked for and taken when
// it pays for its move. The bytes of one stretch that do not match are
// replaced in place; those between two stretches are left to gap().
EditScript Differ::run() {
  const int64_t n = int64_t(new_.size());
  int64_t offset = start_, stretch = 0, good = 0, p = 0;
  int64_t waited_for = -1;  // where a better switch was seen ahead
  while (p < n) {
    int64_t run = run_length(p, offset, n);
    if (run >= kResume || p + run == n) {
      p += run;
      good = p;
      continue;
    }
    // Deep in bytes the old file lacks, the index is asked at every few
    // positions only: a match that pays for a far move is long enough to
    // be seen anyway, and its stretch reaches back to where it starts.
    int64_t step = std::min<int64_t>(kMaxStep, 1 + (p - good) / kStepEvery);
    std::optional<Switch> s = better_alignment(p, offset, good, (p - good) % step == 0 || p == waited_for);
    if (int64_t wait = s ? better_switch_ahead(p, offset, good, s->saving) : 0) {
      p = waited_for = p + wait;
      continue;
    }
    if (s) {
      take_back(*s, offset, stretch, good);
      aligned(stretch, stretch + offset, good - stretch);
      gap(s->start - good, s->start + s->offset);
      stretch = good = s->start;
      remember(offset);
      offset = s->offset;
      continue;
    }
    ++p;
  }
  aligned(stretch, stretch + offset, good - stretch);
  gap(n - good, std::nullopt);
  return std::move(script_);
}

}  // namespace

namespace {

// One piece's script as chosen so far among the weightings.
struct PieceChoice {
  std::mutex lock;
  EditScript script;
  int64_t end = 0;  // where the script leaves the source
  size_t price = SIZE_MAX;
  size_t weighting = 0;
};

// What the walks over one piece share.
struct SharedPiece {
  std::unique_ptr<PieceCandidates> lookups;
  std::atomic<size_t> walks_left{0};
  std::mutex lock;
  std::vector<std::pair<EditScript, size_t>> priced;

  // What price gives script, asked once for each script the piece's walks make.
  size_t price_of(const EditScript& script, std::span<const uint8_t> piece, const ScriptPrice& price) {
    {
      std::lock_guard hold(lock);
      for (const auto& [seen, cost] : priced)
        if (seen == script) return cost;
    }
    size_t cost = price(script, piece);
    std::lock_guard hold(lock);
    priced.emplace_back(script, cost);
    return cost;
  }
  // After the piece's last walk.
  void release() {
    lookups.reset();
    priced = {};
  }
};

// Walks with misses at no cost, then those over the longest horizon,
// take longest: they go first among a piece's, so the threads end close
// together.
bool walks_longer(const DiffWeights& a, const DiffWeights& b) {
  return (a.miss == 0) != (b.miss == 0) ? a.miss == 0 : a.horizon > b.horizon;
}

// Each piece diffed with each weighting of each group, the cheapest of a
// group kept (the first of equals, so the thread count changes nothing):
// one script per group. price may be null where there is one weighting.
// The walks of one piece go one after another, sharing its lookups.
std::vector<EditScript> diff_pieces(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
                                    std::span<const std::span<const DiffWeights>> groups, const ScriptPrice* price,
                                    unsigned threads) {
  MatchIndex index(old_file);
  // Each piece starts a fresh alignment, which costs a few bytes at a cut.
  size_t least = price ? kWeighedPieceSize : kPieceSize;
  size_t pieces = std::max<size_t>(1, new_file.size() / least);
  size_t piece_size = new_file.size() / pieces;
  auto piece_of = [&](size_t i) {
    size_t from = i * piece_size, to = i + 1 == pieces ? new_file.size() : from + piece_size;
    return new_file.subspan(from, to - from);
  };
  struct Task {
    size_t group, piece, weighting;
  };
  std::vector<Task> walks;
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t w = 0; w < groups[g].size(); ++w) walks.push_back({g, 0, w});
  std::stable_sort(walks.begin(), walks.end(), [&](const Task& a, const Task& b) {
    return walks_longer(groups[a.group][a.weighting], groups[b.group][b.weighting]);
  });
  std::vector<Task> tasks;
  for (size_t i = pieces; i-- > 0;)  // the last piece, the largest, first
    for (Task t : walks) tasks.push_back({t.group, i, t.weighting});
  // Where a piece has several walks, its lookups are shared, and so are
  // the prices of its scripts (walks that weigh differently often make
  // the same one); both are freed after its last walk.
  std::unique_ptr<SharedPiece[]> shared(new SharedPiece[pieces]);
  for (size_t i = 0; i < pieces; ++i) {
    shared[i].walks_left = walks.size();
    if (walks.size() > 1) shared[i].lookups = std::make_unique<PieceCandidates>(index, piece_of(i));
  }
  std::vector<PieceChoice> chosen(groups.size() * pieces);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t t; (t = next++) < tasks.size();) {
      auto [g, i, w] = tasks[t];
      std::span<const uint8_t> piece = piece_of(i);
      SharedPiece& s = shared[i];
      Differ differ(old_file, piece, index, int64_t(i * piece_size), groups[g][w], s.lookups.get());
      EditScript script = differ.run();
      size_t cost = price ? s.price_of(script, piece, *price) : 0;
      if (--s.walks_left == 0) s.release();
      PieceChoice& c = chosen[g * pieces + i];
      std::lock_guard hold(c.lock);
      if (c.price != SIZE_MAX && (cost > c.price || (cost == c.price && w > c.weighting))) continue;
      c.script = std::move(script);
      c.end = differ.final_pointer();
      c.price = cost;
      c.weighting = w;
    }
  };
  if (threads == 0) threads = host::processors();
  host::run_side_by_side(std::min<size_t>(threads, tasks.size()), [&](size_t) { worker(); });
  std::vector<EditScript> scripts;
  for (size_t g = 0; g < groups.size(); ++g) {
    PieceChoice* group = chosen.data() + g * pieces;
    EditScript whole = std::move(group[0].script);
    for (size_t i = 1; i < pieces; ++i) {
      whole.move(-group[i - 1].end);  // each piece's moves count from position 0
      whole.append_script(group[i].script);
      group[i].script = EditScript();
    }
    scripts.push_back(std::move(whole));
  }
  return scripts;
}

}  // namespace

EditScript diff(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, unsigned threads,
                DiffWeights weights) {
  std::span<const DiffWeights> group(&weights, 1);
  return std::move(diff_pieces(old_file, new_file, {&group, 1}, nullptr, threads)[0]);
}

EditScript diff_cheapest(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
                         std::span<const DiffWeights> weightings, const ScriptPrice& price, unsigned threads) {
  return std::move(diff_pieces(old_file, new_file, {&weightings, 1}, &price, threads)[0]);
}

std::vector<EditScript> diff_cheapest_each(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
                                           std::span<const std::span<const DiffWeights>> groups,
                                           const ScriptPrice& price, unsigned threads) {
  return diff_pieces(old_file, new_file, groups, &price, threads);
}

}  // namespace haldrun::pack
