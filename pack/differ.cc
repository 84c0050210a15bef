#include "pack/differ.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "pack/suffix_array.h"

namespace haldrun::pack {

namespace {

// A new match must beat the current alignment by what the move to it
// costs, plus this: about a copy header.
constexpr int64_t kSwitchMargin = 2;
// An alignment that still matches this far is taken without a search.
constexpr int64_t kTrustedRun = 16;
constexpr int64_t kRunCap = 4096;
// Within a stretch where three quarters of kWindow bytes keep the
// alignment, the index is asked at every kSparseStep-th position only.
constexpr int64_t kWindow = 16;
constexpr int64_t kSparseStep = 2;
// How far ahead a match's alignment is weighed against the current one.
constexpr int64_t kLookahead = 128;
// How far ahead the encoded sizes of the two alignments are compared, and
// by how much the match's must be smaller besides its move: near enough
// that the stretch still belongs to the match, such as one table entry.
constexpr int64_t kCostWindow = 32;
constexpr int64_t kCostMargin = 2;
// New files are matched in pieces of at least this many bytes, each on a
// thread of its own, at most kMaxPieces: past that, the cuts cost more bytes
// than the threads save time.
constexpr size_t kPieceSize = 1 << 17;
constexpr size_t kMaxPieces = 9;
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
  Differ(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, const SuffixArray& index,
         int64_t start)
      : old_(old_file), new_(new_file), index_(index), start_(std::min<int64_t>(start, int64_t(old_file.size()))) {}

  // The script from source position 0; also gives where it leaves the source.
  EditScript run();
  int64_t final_pointer() const { return pointer_; }

 private:
  bool same(int64_t new_pos, int64_t offset) const {
    int64_t old_pos = new_pos + offset;
    return old_pos >= 0 && old_pos < int64_t(old_.size()) && old_[size_t(old_pos)] == new_[size_t(new_pos)];
  }
  int64_t aligned_run(int64_t new_pos, int64_t offset) const;
  bool mostly_aligned(int64_t new_pos, int64_t offset) const;
  int64_t window_cost(int64_t from, int64_t end, int64_t offset) const;
  bool holds_better(int64_t new_pos, int64_t candidate, int64_t current, int64_t length, int64_t margin) const;
  int64_t forward_extent(int64_t from, int64_t old_pos, int64_t limit) const;
  int64_t backward_extent(int64_t to, int64_t old_pos, int64_t limit) const;
  struct Run {
    bool same;
    uint64_t length;
  };
  void aligned(int64_t new_start, int64_t old_start, int64_t length);
  void encode_runs(const std::vector<Run>& runs);
  void gap(int64_t length, std::optional<int64_t> next_old);

  std::span<const uint8_t> old_, new_;
  const SuffixArray& index_;
  int64_t start_;
  EditScript script_;
  int64_t pointer_ = 0;  // the source position after the script so far
};

// Bytes from new_pos on that the alignment old = new + offset matches, up
// to a cap that keeps rescans cheap (a longer run is taken in pieces).
int64_t Differ::aligned_run(int64_t new_pos, int64_t offset) const {
  int64_t n = 0;
  while (n < kRunCap && new_pos + n < int64_t(new_.size()) && same(new_pos + n, offset)) ++n;
  return n;
}

// Whether the alignment of a match keeps more of what follows than the
// current one, over the match or kLookahead bytes: in tables of shifted
// pointers a match can be short but line up every later entry.
bool Differ::holds_better(int64_t new_pos, int64_t candidate, int64_t current, int64_t length,
                          int64_t margin) const {
  if (candidate == current) return false;
  int64_t end = std::min<int64_t>(new_pos + std::max(length, kLookahead), int64_t(new_.size()));
  int64_t hits = 0, gain = 0;
  for (int64_t p = new_pos; p < end; ++p) {
    hits += same(p, candidate);
    gain += int64_t(same(p, candidate)) - int64_t(same(p, current));
  }
  // A short match in unrelated bytes gains a little too, but only an
  // alignment that keeps most bytes pays for its moves.
  if (gain > margin && 4 * hits >= 3 * (end - new_pos)) return true;
  // Counting bytes misses where the changed bytes fall: an alignment whose
  // differences come in fewer, longer runs needs fewer commands.
  int64_t near = std::min<int64_t>(new_pos + std::max(length, kCostWindow), int64_t(new_.size()));
  return window_cost(new_pos, near, candidate) + margin + kCostMargin < window_cost(new_pos, near, current);
}

// What new[from, end) would take at one alignment: matching runs as
// copies, the others as replaced literals.
int64_t Differ::window_cost(int64_t from, int64_t end, int64_t offset) const {
  int64_t cost = 0;
  for (int64_t p = from; p < end;) {
    bool s = same(p, offset);
    int64_t q = p + 1;
    while (q < end && same(q, offset) == s) ++q;
    cost += int64_t(s ? copy_cost(uint64_t(q - p)) : literal_cost(uint64_t(q - p)));
    p = q;
  }
  return cost;
}

// Whether most of the next kWindow bytes keep the alignment.
bool Differ::mostly_aligned(int64_t new_pos, int64_t offset) const {
  int64_t end = std::min<int64_t>(new_pos + kWindow, int64_t(new_.size())), hits = 0;
  for (int64_t p = new_pos; p < end; ++p) hits += same(p, offset);
  return hits * 4 >= (end - new_pos) * 3 && end - new_pos == kWindow;
}

// How far past from the alignment at old_pos still pays: the prefix where
// matching bytes outnumber the others most.
int64_t Differ::forward_extent(int64_t from, int64_t old_pos, int64_t limit) const {
  int64_t score = 0, best_score = 0, best = 0;
  for (int64_t i = 0; from + i < limit && old_pos + i < int64_t(old_.size());) {
    if (old_[size_t(old_pos + i)] == new_[size_t(from + i)]) ++score; else --score;
    ++i;
    if (score > best_score) best_score = score, best = i;
  }
  return best;
}

// The same, backwards from a new match that starts at to and old_pos.
int64_t Differ::backward_extent(int64_t to, int64_t old_pos, int64_t limit) const {
  int64_t score = 0, best_score = 0, best = 0;
  for (int64_t i = 1; to - i >= limit && old_pos - i >= 0; ++i) {
    if (old_[size_t(old_pos - i)] == new_[size_t(to - i)]) ++score; else --score;
    if (score > best_score) best_score = score, best = i;
  }
  return best;
}

// A stretch copied at one alignment: matching runs become COPY, the rest
// REPLACE. Runs are solved in chunks that end on a long matching run (a
// cut that costs nothing), so memory stays small on huge stretches.
void Differ::aligned(int64_t new_start, int64_t old_start, int64_t length) {
  if (length == 0) return;
  script_.move(old_start - pointer_);
  std::vector<Run> runs;
  for (int64_t i = 0; i < length; ++i) {
    bool s = old_[size_t(old_start + i)] == new_[size_t(new_start + i)];
    if (!runs.empty() && runs.back().same != s && runs.size() >= kChunkRuns && runs.back().same &&
        runs.back().length >= kChunkCut) {
      encode_runs(runs);
      runs.clear();
    }
    if (runs.empty() || runs.back().same != s) runs.push_back({s, 0});
    ++runs.back().length;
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
    if (runs[j].same && cost[j] + copy_cost(runs[j].length) < cost[j + 1])
      cost[j + 1] = cost[j] + copy_cost(runs[j].length), from[j + 1] = j, replace[j + 1] = false;
    uint64_t total = 0;
    for (size_t t = j; t < k && t < j + kReplaceSpan; ++t) {
      total += runs[t].length;
      size_t c = cost[j] + literal_cost(total);
      if (c < cost[t + 1]) cost[t + 1] = c, from[t + 1] = j, replace[t + 1] = true;
    }
  }
  std::vector<size_t> cuts;
  for (size_t j = k; j > 0; j = from[j]) cuts.push_back(j);
  size_t start = 0;
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    uint64_t piece = 0;
    for (size_t r = start; r < *it; ++r) piece += runs[r].length;
    if (replace[*it]) script_.replace(piece); else script_.copy(piece);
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
  size_t split = literal_cost(uint64_t(in_place)) + (in_place < length ? literal_cost(uint64_t(length - in_place)) : 0) +
                 move_cost(delta - in_place);
  if (in_place == 0 || all_added <= split) {
    script_.add(uint64_t(length));
    return;
  }
  script_.replace(uint64_t(in_place));
  script_.add(uint64_t(length - in_place));
  pointer_ += in_place;
}

// Walks the new file keeping one alignment (old = new + offset) as long as
// no other match beats it by more than switching costs; at each switch the stretch
// before is split between the old alignment, new bytes and the new match.
EditScript Differ::run() {
  const int64_t n = int64_t(new_.size());
  int64_t scan = 0, length = 0, match_pos = 0;
  int64_t last_scan = 0, last_pos = start_, offset = start_;
  while (scan < n) {
    int64_t old_score = 0;
    int64_t counted = scan += length;
    for (; scan < n; ++scan) {
      // Where the alignment mostly holds (scattered changed bytes), a
      // better match would span many positions: looking at every few is enough.
      if (scan % kSparseStep != 0 && mostly_aligned(scan, offset)) {
        if (scan < counted) old_score -= same(scan, offset); else counted = scan + 1;
        continue;
      }
      int64_t run = aligned_run(scan, offset);
      if (run >= kTrustedRun) {
        length = run, match_pos = scan + offset;
      } else {
        auto m = index_.longest_match(new_.subspan(size_t(scan)), scan + offset);
        length = m.length, match_pos = m.position;
      }
      for (; counted < scan + length; ++counted) old_score += same(counted, offset);
      int64_t margin = kSwitchMargin + int64_t(move_cost(match_pos - (scan + offset)));
      if ((length == old_score && length != 0) || length > old_score + margin) break;
      if (length > 0 && holds_better(scan, match_pos - scan, offset, length, margin)) break;
      old_score -= same(scan, offset);
    }
    if (length == old_score && scan != n) continue;
    int64_t ahead = forward_extent(last_scan, last_pos, scan);
    int64_t behind = scan < n ? backward_extent(scan, match_pos, last_scan) : 0;
    if (last_scan + ahead > scan - behind) {
      // Both extensions claim the middle: cut where the earlier one fits best.
      int64_t overlap = last_scan + ahead - (scan - behind);
      int64_t score = 0, best_score = 0, keep = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        int64_t p = scan - behind + i;
        score += same(p, last_pos - last_scan);
        score -= same(p, match_pos - scan);
        if (score > best_score) best_score = score, keep = i + 1;
      }
      ahead += keep - overlap;
      behind -= keep;
    }
    aligned(last_scan, last_pos, ahead);
    int64_t gap_start = last_scan + ahead;
    gap(scan - behind - gap_start, scan < n ? std::optional(match_pos - behind) : std::nullopt);
    last_scan = scan - behind;
    last_pos = match_pos - behind;
    offset = match_pos - scan;
  }
  return std::move(script_);
}

}  // namespace

EditScript diff(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file, unsigned threads) {
  SuffixArray index(old_file);
  // Large files are matched in pieces, one thread each; a piece starts a
  // fresh alignment, which costs a few bytes at each cut.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  size_t pieces = std::clamp<size_t>(new_file.size() / kPieceSize, 1, std::min<size_t>(threads, kMaxPieces));
  size_t piece_size = new_file.size() / pieces;
  std::vector<EditScript> scripts(pieces);
  std::vector<int64_t> ends(pieces);
  if (pieces == 1) return Differ(old_file, new_file, index, 0).run();
  std::vector<std::thread> workers;
  for (size_t i = 0; i < pieces; ++i) {
    size_t from = i * piece_size, to = i + 1 == pieces ? new_file.size() : from + piece_size;
    workers.emplace_back([&, i, from, to] {
      Differ differ(old_file, new_file.subspan(from, to - from), index, int64_t(from));
      scripts[i] = differ.run();
      ends[i] = differ.final_pointer();
    });
  }
  for (std::thread& w : workers) w.join();
  EditScript whole = std::move(scripts[0]);
  for (size_t i = 1; i < pieces; ++i) {
    whole.move(-ends[i - 1]);  // each piece's moves count from position 0
    whole.append_script(scripts[i]);
  }
  return whole;
}

}  // namespace haldrun::pack
