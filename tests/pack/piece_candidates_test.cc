// A piece's shared lookups find what the old file's index finds, in its
// order, at every position and whatever the targets.
#include "pack/piece_candidates.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pack_test_support.h"

namespace haldrun::pack::testing {
namespace {

TEST(PieceCandidatesTest, FindWhatTheIndexFinds) {
  // Repeating bytes make large buckets, random ones small; the piece
  // shares stretches with both, and has bytes the old file lacks.
  Bytes old_file = random_bytes(300000, 3);
  for (size_t i = 0; i < 100000; ++i) old_file[i] = uint8_t('a' + old_file[i] % 2);
  Bytes piece(old_file.begin() + 50000, old_file.begin() + 150000);
  Bytes strange = random_bytes(5000, 4);
  piece.insert(piece.begin() + 20000, strange.begin(), strange.end());
  piece.resize(piece.size() + 3001);  // past a stretch, and short at the end
  MatchIndex index(old_file);
  PieceCandidates shared(index, piece);
  std::mt19937 rng(5);
  for (size_t p = 0; p + MatchIndex::kKey <= piece.size(); ++p) {
    std::vector<int64_t> targets(3);
    for (int64_t& t : targets) t = int64_t(rng() % old_file.size());
    std::vector<size_t> expected, found;
    index.for_each_candidate(piece.data() + p, targets, [&](size_t at) { expected.push_back(at); });
    shared.for_each_candidate(int64_t(p), targets, [&](size_t at) { found.push_back(at); });
    ASSERT_EQ(found, expected) << "at " << p;
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
