// The OP_NEED_SPACE figure: the peak of extra space over a run's blocks.
#include "pack/space.h"

#include <gtest/gtest.h>

namespace haldrun::pack {
namespace {

FileBlock update(uint64_t old_size, uint64_t new_size) { return {"f", "f", "f.$$$", true, old_size, new_size, 0}; }
FileBlock creation(uint64_t size, unsigned directories = 0) { return {"f", "f", "f.$$$", false, 0, size, directories}; }

// With blocks of 4096, the 9000 new bytes of the first update take three blocks, 12288, while the
// old file still stands. In the shrinking case the temporary needs 4096, then the old 40960 are
// released, so the 8192 created later stay below that first peak. With the creation first, its
// 8192 are still held when the temporary adds 4096, which makes 12288.
TEST(PeakExtraSpace, PlaysTheBlocksThrough) {
  struct Case {
    const char* what;
    std::vector<FileBlock> blocks;
    uint64_t expected;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"one update holds its temporary beside the old file", {update(10000, 9000)}, 12288},
      {"created files add up", {creation(5000), creation(1)}, 8192 + 4096},
      {"an empty file takes no block", {creation(0)}, 0},
      {"a shrunk file leaves room for later ones", {update(40960, 4096), creation(8192)}, 4096},
      {"the peak can come before the end", {creation(8192), update(81920, 4096)}, 8192 + 4096},
      {"new directories take a block each", {creation(100, 2)}, 4096 * 3},
  };
  for (const Case& c : cases) EXPECT_EQ(peak_extra_space(c.blocks, 4096), c.expected) << c.what;
}

TEST(WholeBlocks, RoundsUp) {
  EXPECT_EQ(whole_blocks(0, 4096), 0u);
  EXPECT_EQ(whole_blocks(1, 4096), 4096u);
  EXPECT_EQ(whole_blocks(4096, 4096), 4096u);
  // Eight blocks of 512 hold 4096 bytes, so one byte more takes a ninth: 9 * 512 = 4608.
  EXPECT_EQ(whole_blocks(4097, 512), 4608u);
}

}  // namespace
}  // namespace haldrun::pack
