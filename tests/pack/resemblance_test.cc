// The resemblance index finds the old file a new one was made from, where
// its bytes moved to, and passes over what every file holds.
#include "pack/resemblance.h"

#include <gtest/gtest.h>

#include "pack_test_support.h"

namespace haldrun::pack::testing {
namespace {

TEST(ResemblanceIndexTest, FindsTheOldFileANewOneWasMadeFrom) {
  Bytes header = random_bytes(4000, 1);  // in every old file: says nothing
  std::vector<Bytes> old_files;
  for (uint32_t i = 0; i < 10; ++i) old_files.push_back(concat({header, random_bytes(20000, 100 + i)}));
  ResemblanceIndex index(5);
  for (uint32_t i = 0; i < old_files.size(); ++i) index.add(i, old_files[i]);
  index.seal();

  struct Case {
    const char* what;
    Bytes new_file;
    uint32_t expected;
  };
  const Case cases[] = {
      {"the same bytes", old_files[3], 3},
      {"moved behind new bytes", concat({random_bytes(9999, 7), old_files[6]}), 6},
      {"half of it, cut at an odd place", Bytes(old_files[8].begin() + 4000 + 333, old_files[8].begin() + 4000 + 10333),
       8},
  };
  for (const Case& c : cases) {
    ResemblanceIndex::Found found = index.resembling(c.new_file);
    ASSERT_FALSE(found.files.empty()) << c.what;
    EXPECT_EQ(found.files[0].first, c.expected) << c.what;
    if (found.files.size() > 1) EXPECT_GT(found.files[0].second, 4 * found.files[1].second) << c.what;
  }
  ResemblanceIndex::Found header_only = index.resembling(header);
  EXPECT_TRUE(header_only.files.empty());  // shared by all ten: no file stands out
  EXPECT_GT(header_only.samples, 0u);
}

TEST(ResemblanceIndexTest, TheRarityKeepsLargeTreesNearTheBudget) {
  EXPECT_EQ(ResemblanceIndex::rarity_for(1 << 20), 5);
  int bits = ResemblanceIndex::rarity_for(uint64_t(1) << 34);
  EXPECT_LE((uint64_t(1) << 34) >> bits, uint64_t(2) << 20);
  EXPECT_GT((uint64_t(1) << 34) >> (bits - 1), uint64_t(2) << 20);
}

}  // namespace
}  // namespace haldrun::pack::testing
