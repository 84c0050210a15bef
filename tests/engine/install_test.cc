// OP_INSTALL: directories on the way, the atomic replace, and its odd cases.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine/run/install.h"
#include "engine/common/texts.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// The whole output of a run that opens no source: no update line comes before it, so comparing for
// equality also shows that nothing else was printed.
const std::string kDone = std::string("completed\n") + texts::kKeyPrompt;

// Runs payloads that build a temporary file and install it under its final name. create writes one
// such block; the stamp it passes is taken from the content, so the check at close passes and the
// run goes on to the install.
class InstallTest : public EngineTest {
 protected:
  // A block that creates name from content through the temporary temp.
  static void create(PayloadWriter& p, const std::string& temp, const std::string& name, const std::string& content) {
    p.open_target(temp, uint32_t(content.size()));
    p.add(bytes_of(content));
    p.close_target(stamp_of(content));
    p.install(temp, name);
  }
#ifndef _WIN32
  mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // so the result compares directly with a value given to chmod.
    return st.st_mode & 07777;
  }
#endif
};

#ifndef _WIN32
// POSIX rules; the Windows build has its own in tests/windows/host_rules_test.cc.
TEST_F(InstallTest, ReplacesTheOldFileKeepingItsPermissionsAndSpelling) {
  write_file(game("Game.Exe"), "old program");
  // The execute bits are ones a newly written file would not normally have, so finding 0751
  // afterwards shows the mode was carried over from the old file.
  chmod(game("Game.Exe").c_str(), 0751);
  PayloadWriter p;
  create(p, "GAME.$$$", "GAME.EXE", "new program");
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(read_file(game("Game.Exe")), "new program");
  EXPECT_EQ(mode_of(game("Game.Exe")), 0751u);
  // The payload says GAME.EXE while the disk has Game.Exe; a second file under the payload's
  // spelling would mean the old one was not matched.
  EXPECT_FALSE(exists(game("GAME.EXE")));
  EXPECT_FALSE(exists(game("GAME.$$$")));
}
#endif

TEST_F(InstallTest, CreatesMissingDirectoriesParentFirst) {
  std::filesystem::create_directory(game("maps"));
  PayloadWriter p;
  // Neither MUSIC nor THEMES exists yet, so the outer one has to be made before the inner.
  create(p, "L1.$$$", "MUSIC\\THEMES\\L1.MUS", "tune");
  create(p, "L2.$$$", "MAPS\\L2.MAP", "map");  // an existing directory, other case
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(game("MUSIC/THEMES/L1.MUS")), "tune");
  EXPECT_EQ(read_file(game("maps/L2.MAP")), "map");
#ifndef _WIN32  // where names have no case, MAPS is maps
  EXPECT_FALSE(exists(game("MAPS")));
#endif
}

// Calls make_parent_dirs directly, without a payload: the last part of the path counts as the
// file's name and gets no directory.
TEST_F(InstallTest, MakeParentDirsStopsBeforeTheFileName) {
  RecordingIO io;
  RunState state(io, "C:\\AVELIN\\");
  make_parent_dirs(state, "C:\\AVELIN\\SUB1\\SUB2\\FILE.EXT");
  EXPECT_TRUE(std::filesystem::is_directory(game("SUB1/SUB2")));
  EXPECT_FALSE(exists(game("SUB1/SUB2/FILE.EXT")));
}

TEST_F(InstallTest, OneTemporaryNameServesSeveralBlocks) {
  PayloadWriter p;
  create(p, "TEMP.$$$", "ONE.DAT", "first");
  // The first install moved TEMP.$$$ away, so the name is free to be opened again.
  create(p, "TEMP.$$$", "TWO.DAT", "second, longer");
  p.end();
  EXPECT_EQ(run(p).exit_code, 0);
  EXPECT_EQ(read_file(game("ONE.DAT")), "first");
  EXPECT_EQ(read_file(game("TWO.DAT")), "second, longer");
  EXPECT_FALSE(exists(game("TEMP.$$$")));
}

TEST_F(InstallTest, SamePathOrMissingFromLeavesTheFileInPlace) {
  write_file(game("KEEP.DAT"), "kept");
  // The pairs are the same name, the same name in other case, and a source that doesn't exist;
  // each run must succeed and leave KEEP.DAT whole. The first element spells out std::pair because
  // the list takes its type from it.
  for (auto [from, to] : {std::pair{"KEEP.DAT", "KEEP.DAT"}, {"keep.dat", "KEEP.DAT"}, {"NONE.$$$", "KEEP.DAT"}}) {
    PayloadWriter p;
    p.install(from, to);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kDone) << from;
    EXPECT_EQ(read_file(game("KEEP.DAT")), "kept") << from;
  }
}

}  // namespace
}  // namespace haldrun::testing
