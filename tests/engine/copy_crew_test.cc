// A job of the copy crew ends where the next begins, which another thread
// may be copying at the same time: the chunks of its short pieces never
// run past its end, wherever that falls among them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/edit/copy_crew.h"

namespace haldrun {
namespace {

TEST(CopyCrewJobs, ShortPiecesNeverRunPastTheJobsEnd) {
  std::vector<uint8_t> source(4096 + kSlack);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
  constexpr uint8_t kNextJob = 0xEE;  // the bytes of the job after
  for (uint32_t count : {1u, 31u, 32u, 33u, 64u, 65u, 100u, uint32_t(kShortPiece)}) {
    Batch batch;
    std::vector<uint8_t> expected;
    for (size_t at = 0; batch.used < 6; at += count + 3) {
      batch.take({source.data() + at, count, true}, nullptr, true);
      expected.insert(expected.end(), source.begin() + long(at), source.begin() + long(at + count));
    }
    std::vector<uint8_t> out(expected.size() + 2 * kShortPiece, kNextJob);
    const uint8_t* end = out.data() + expected.size();
    EXPECT_EQ(copy_batch(out.data(), end, batch), end) << "pieces of " << count;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "pieces of " << count;
    for (size_t i = expected.size(); i < out.size(); ++i)
      ASSERT_EQ(out[i], kNextJob) << "pieces of " << count << ": byte " << i - expected.size() << " past the end";
  }
}

// Where the REPLACE literals are differences, the crew rebuilds their
// pieces over the old bytes by the batch's kind, and copies the others.
TEST(CopyCrewJobs, PiecesOfDifferencesAreRebuiltByTheirKind) {
  std::vector<uint8_t> differences(4096 + kSlack), old(4096 + kSlack);
  for (size_t i = 0; i < differences.size(); ++i) differences[i] = uint8_t(i * 7 + 1), old[i] = uint8_t(i * 13 + 5);
  auto check = [&](auto batch, DifferenceKind kind) {
    std::vector<uint8_t> expected;
    size_t at = 0;
    for (uint32_t count : {5u, 40u, uint32_t(kShortPiece), 1000u, 3u}) {
      bool rebuilt = count != 40u;
      batch.take({differences.data() + at, count, count <= kShortPiece}, rebuilt ? old.data() + at : kNoOld, true);
      unsigned carry = 0;  // each piece a REPLACE of its own
      for (size_t i = at; i < at + count; ++i)
        expected.push_back(rebuilt ? rebuilt_byte(kind, differences[i], old[i], carry) : differences[i]);
      at += count + 3;
    }
    std::vector<uint8_t> out(expected.size() + kSlack);
    EXPECT_EQ(copy_batch(out.data(), out.data() + expected.size(), batch), out.data() + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << int(kind);
  };
  check(RebuildBatch{}, DifferenceKind::Subtracted);
  check(XorRebuildBatch{}, DifferenceKind::Xored);
  check(CarriedRebuildBatch{}, DifferenceKind::Carried);
}

}  // namespace
}  // namespace haldrun
