// Edits made against old files laid end to end, cut into a stretch per
// file: each stretch, run against its file alone from position 0, rebuilds
// its part of the new file, and never leaves its file.
#include "pack/joined_sources.h"

#include <gtest/gtest.h>

#include "pack/differ.h"
#include "pack_test_support.h"

namespace haldrun::pack::testing {
namespace {

// What the stretch's edits make from old, as the installer's edits would;
// false when the position leaves [0, old size] before a read.
bool run_stretch(const SourceStretch& s, const Bytes& old, const Bytes& new_file, Bytes& out) {
  int64_t position = 0;
  uint64_t at = s.new_start;
  for (const Edit& e : s.script.edits()) {
    uint64_t n = uint64_t(e.amount());
    switch (e.kind()) {
      case Edit::Kind::Move: position += e.amount(); break;
      case Edit::Kind::Add:
        out.insert(out.end(), new_file.begin() + long(at), new_file.begin() + long(at + n)), at += n;
        break;
      case Edit::Kind::Copy:
      case Edit::Kind::Replace:
        if (position < 0 || uint64_t(position) > old.size()) return false;
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t p = uint64_t(position) + i;
          uint8_t copied = p < old.size() ? old[p] : 0xFF;
          out.push_back(e.kind() == Edit::Kind::Copy ? copied : new_file[at + i]);
        }
        position += int64_t(n), at += n;
        break;
    }
  }
  return at == s.new_end;
}

TEST(JoinedSourcesTest, EachStretchRebuildsItsPartFromItsFileAlone) {
  Bytes a = random_bytes(30000, 1), b = random_bytes(20000, 2), c = random_bytes(5000, 3);
  struct Case {
    const char* what;
    std::vector<Bytes> olds;
    Bytes new_file;
    size_t fewest_stretches;
  };
  const Case cases[] = {
      {"two files one after the other", {a, b}, concat({a, b}), 2},
      {"in the other order, with new bytes between",
       {a, b},
       concat({random_bytes(700, 4), b, random_bytes(300, 5), a}),
       2},
      {"back and forth",
       {a, b, c},
       concat(
           {Bytes(a.begin(), a.begin() + 9000), c, Bytes(b.begin() + 100, b.end()), Bytes(a.begin() + 9000, a.end())}),
       4},
      {"a match across the seam of two files",
       {a, b},
       concat({Bytes(a.end() - 2000, a.end()), Bytes(b.begin(), b.begin() + 2000)}),
       2},
      {"nothing in common", {a}, random_bytes(3000, 6), 1},
  };
  for (const Case& c : cases) {
    Bytes old = concat(c.olds);
    std::vector<uint64_t> sizes;
    for (const Bytes& o : c.olds) sizes.push_back(o.size());
    std::vector<SourceStretch> stretches = split_by_source(diff(old, c.new_file, 1), sizes);
    ASSERT_FALSE(stretches.empty()) << c.what;
    EXPECT_GE(stretches.size(), c.fewest_stretches) << c.what;
    EXPECT_EQ(stretches.front().new_start, 0u) << c.what;
    EXPECT_EQ(stretches.back().new_end, c.new_file.size()) << c.what;
    Bytes rebuilt;
    for (size_t i = 0; i < stretches.size(); ++i) {
      const SourceStretch& s = stretches[i];
      if (i > 0) {
        EXPECT_EQ(s.new_start, stretches[i - 1].new_end) << c.what;
        EXPECT_NE(s.source, stretches[i - 1].source) << c.what;
      }
      ASSERT_LT(s.source, c.olds.size()) << c.what;
      EXPECT_TRUE(run_stretch(s, c.olds[s.source], c.new_file, rebuilt)) << c.what << ", stretch " << i;
    }
    EXPECT_EQ(rebuilt, c.new_file) << c.what;
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
