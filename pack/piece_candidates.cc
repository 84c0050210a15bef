/*
 * Fills a table of match candidates stretch by stretch on first use, so that threads walking the
 * same piece share one lookup per stretch.
 */
#include "pack/piece_candidates.h"

#include <algorithm>

namespace haldrun::pack {

namespace {
// How many positions ahead the index is told what comes: its bucket
// starts first, that bucket's contents later.
constexpr size_t kStartsAhead = 32;
constexpr size_t kBucketAhead = 16;
}  // namespace

PieceCandidates::PieceCandidates(const MatchIndex& index, std::span<const uint8_t> piece)
    : index_(index), piece_(piece), stretches_(new Stretch[piece.size() / kStretch + 1]) {}

const PieceCandidates::Stretch& PieceCandidates::stretch_at(size_t p) const {
  Stretch& s = stretches_[p / kStretch];
  // Other threads asking in this stretch wait here until it is filled; position 2500 fills the one
  // from 2048.
  std::call_once(s.looked_up, [&] { look_up(p - p % kStretch, s); });
  return s;
}

void PieceCandidates::look_up(size_t first, Stretch& s) const {
  // Positions with kKey bytes left: 3 in a piece of 10 bytes. The test keeps a shorter piece from
  // wrapping below zero.
  size_t keys = piece_.size() >= MatchIndex::kKey ? piece_.size() - MatchIndex::kKey + 1 : 0;
  size_t end = std::min(keys, first + kStretch);
  size_t count = end > first ? end - first : 0;
  // One entry more than positions, so starts[i + 1] exists for the last.
  s.starts.assign(count + 1, 0);
  s.large.assign(count, 0);
  const uint8_t* at = piece_.data();
  for (size_t q = first; q < end; ++q) {
    if (q + kStartsAhead < keys) index_.prefetch(at + q + kStartsAhead);
    if (q + kBucketAhead < keys) index_.prefetch_bucket(at + q + kBucketAhead);
    s.large[q - first] = !index_.small_bucket_candidates(at + q, s.positions);
    s.starts[q - first + 1] = uint32_t(s.positions.size());
  }
}

}  // namespace haldrun::pack
