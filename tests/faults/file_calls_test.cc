// What an update of many small files asks of the host, counted by the
// plan's wrapper: each old file opened once for its check, each name looked
// at once a block, and no directory that the lookups found made again. The
// names on disk are spelled in other cases than the payload's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/test_support.h"
#include "tests/faults/fault_plan.h"

namespace haldrun::testing {
namespace {

struct TreeFile {
  std::string dos;   // as the payload names it
  std::string disk;  // as it stands in the game directory
};

const std::vector<TreeFile> kTree = {
    {"MAPS\\L1.MAP", "Maps/L1.MAP"},   {"MAPS\\L2.MAP", "Maps/l2.map"}, {"MAPS\\L3.MAP", "Maps/L3.MAP"},
    {"SONS\\A.SND", "SONS/A.SND"},     {"SONS\\B.SND", "SONS/B.SND"},   {"SONS\\C.SND", "SONS/c.snd"},
    {"GAME.CFG", "Game.cfg"},          {"GAME.EXE", "GAME.EXE"},
};

TEST_F(EngineTest, AnUpdatedTreeCostsEachFileItsOpensAndTwoLooks) {
  std::filesystem::create_directories(game("Maps"));
  std::filesystem::create_directories(game("SONS"));
  PayloadWriter p;
  for (const TreeFile& f : kTree) {
    write_file(game(f.disk), "old " + f.dos);
    p.check_source(f.dos, stamp_of("old " + f.dos), stamp_of("new " + f.dos));
  }
  for (const TreeFile& f : kTree) {
    p.open_target("0.$$$", 0);
    p.open_source(f.dos);
    p.add(bytes_of("new " + f.dos));
    p.close_target(stamp_of("new " + f.dos));
    p.close_source();
    p.install("0.$$$", f.dos);
  }
  p.end();
  disarm_faults();
  RunResult r = run(p);
  int looks = calls_seen(FaultPoint::Stat), opens = calls_seen(FaultPoint::Open);
  int mkdirs = calls_seen(FaultPoint::Mkdir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const TreeFile& f : kTree) EXPECT_EQ(read_file(game(f.disk)), "new " + f.dos) << f.dos;
  EXPECT_FALSE(exists(game("0.$$$")));
  const int files = int(kTree.size()), other_case = 3;
  // A block looks at its final name (at the source's opening) and at its
  // temporary (at the close). A file in another case is looked for under
  // both spellings, at its check and at its source's opening; each
  // directory once.
  EXPECT_LE(looks, 2 * files + 4 * other_case + 4);
  // The payload, each old file for its check (one in another case is tried
  // as spelled first), each temporary.
  EXPECT_LE(opens, 2 * files + other_case + 2);
  // Only the game directory's own parent is tried: the lookups found the rest.
  EXPECT_LE(mkdirs, 1);
}

}  // namespace
}  // namespace haldrun::testing
