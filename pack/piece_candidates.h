// What the match index finds at each position of one piece of the new
// file, looked up once for all the walks over that piece: each walk asks
// at most of the same positions, and each lookup is a few misses in the
// cache, where a run of lookups made in order can load ahead.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "pack/match_index.h"

namespace haldrun::pack {

class PieceCandidates {
 public:
  // Keeps views of index and piece, which must outlive it. Positions are
  // looked up a stretch at a time, the first time a walk asks in it.
  PieceCandidates(const MatchIndex& index, std::span<const uint8_t> piece);

  // As index.for_each_candidate(piece + p, targets, found), p + kKey
  // within the piece; safe on several threads at once.
  template <class F>
  void for_each_candidate(int64_t p, std::span<const int64_t> targets, F found) const {
    const Stretch& s = stretch_at(size_t(p));
    size_t i = size_t(p) % kStretch;
    if (s.large[i]) return index_.for_each_candidate(piece_.data() + p, targets, found);
    for (uint32_t k = s.starts[i]; k < s.starts[i + 1]; ++k) found(size_t(s.positions[k]));
  }

 private:
  // Positions looked up at a time: enough to load well ahead, few enough
  // that a walk that asks at one of them wastes little.
  static constexpr size_t kStretch = 1024;
  struct Stretch {
    std::once_flag looked_up;
    std::vector<uint32_t> starts;     // by position: where its candidates start in positions
    std::vector<uint32_t> positions;  // the candidates of small buckets
    std::vector<uint8_t> large;       // by position: its bucket is large, asked again each time
  };
  const Stretch& stretch_at(size_t p) const;
  void look_up(size_t first, Stretch& s) const;

  const MatchIndex& index_;
  std::span<const uint8_t> piece_;
  std::unique_ptr<Stretch[]> stretches_;
};

}  // namespace haldrun::pack
