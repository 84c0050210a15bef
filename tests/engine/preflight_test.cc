// The checks before the first write: files present, old versions, space.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include <unistd.h>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

class PreflightTest : public EngineTest {
 protected:
  // The base comes first: it enters the scratch directory that the relative game() paths need.
  void SetUp() override {
    EngineTest::SetUp();
    write_file(game("A.DAT"), "aaaa");
    write_file(game("B.DAT"), "bbbb");
    write_file(game("C.DAT"), "cccc");
  }
  // The payload holds nothing but the check, so exit code 0 means that the check passed.
  RunResult find(const std::string& message, const std::vector<std::string>& names) {
    PayloadWriter p;
    p.find_source(message, names);
    p.end();
    return run(p);
  }
};

TEST_F(PreflightTest, FindSourceNeedsEveryNamedFile) {
  EXPECT_EQ(find("gone", {}).exit_code, 0);
  EXPECT_EQ(find("gone", {"A.DAT", "b.dat", "C.DAT"}).exit_code, 0);  // any case matches

  // Two files that exist come before the missing one, so a search that stopped at the first match
  // would pass here.
  RunResult last_missing = find("couldn't find files to patch", {"A.DAT", "B.DAT", "Z.DAT"});
  EXPECT_EQ(last_missing.exit_code, 255);
  EXPECT_EQ(last_missing.err, "couldn't find files to patch\n");

  std::filesystem::create_directory(game("DIR.DAT"));
  EXPECT_EQ(find("not a file", {"DIR.DAT"}).err, "not a file\n");
  // The message is the format; its directives have nothing to take.
  EXPECT_EQ(find("100% missing: %s %d", {"Z.DAT"}).err, "100 missing:  \n");
}

TEST_F(PreflightTest, FindSourceTakesAtMostThreeNames) {
  // 4 is the first count over the limit, 255 the largest that the byte can hold.
  for (uint8_t count : {uint8_t(4), uint8_t(255)}) {
    PayloadWriter p;
    p.raw_opcode(OP_FIND_SOURCE);
    p.raw_string("msg");
    p.raw_u8(count);  // no names follow: none may be read
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "too many files in findsource\n");
  }
}

TEST_F(PreflightTest, CheckSourceTellsOldNewAndDifferent) {
  const FileStamp old_a = stamp_of("aaaa");
  const FileStamp new_a = stamp_of("AAAAA");
  const FileStamp other = stamp_of("something else");
  const FileStamp zero{0, 0};
  struct Case {
    const char* what;
    const char* name;
    FileStamp old_stamp, new_stamp;
    std::string error;
  };
  // The size in the message is the one the old stamp records: "something else" has 14 bytes, while
  // A.DAT has 4 and the new stamp says 5. The escapes are CP437 accented letters.
  const std::string mismatch_a =
      "mise \x85 jour impossible 'C:\\AVELIN\\A.DAT' fichier diff\x82rent\nla taille devrait \x88tre 14\n\n";
  // A.DAT holds "aaaa" in every row, since no payload here writes; only the stamps vary. The old
  // stamp takes precedence, which the row with old_a twice pins down. One changed crc bit at an
  // equal size must still be refused. A missing file counts as stamp {0, 0}, so it passes as old
  // or is reported as already new, depending on which side holds the zeros.
  const Case cases[] = {
      {"old version", "A.DAT", old_a, new_a, ""},
      {"old first, even when new is the same", "A.DAT", old_a, old_a, ""},
      {"already updated", "A.DAT", new_a, old_a, "fichier d\x82j\x85 mis \x85 jour\n"},
      {"different", "A.DAT", other, new_a, mismatch_a},
      {"same length, other crc",
       "A.DAT",
       {4, old_a.crc ^ 1},
       new_a,
       "mise \x85 jour impossible 'C:\\AVELIN\\A.DAT' fichier diff\x82rent\nla taille devrait \x88tre 4\n\n"},
      {"missing, old stamp zero", "NONE.DAT", zero, new_a, ""},
      {"missing, new stamp zero", "NONE.DAT", old_a, zero, "fichier d\x82j\x85 mis \x85 jour\n"},
  };
  for (const Case& c : cases) {
    PayloadWriter p;
    p.check_source(c.name, c.old_stamp, c.new_stamp);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, c.error.empty() ? 0 : 255) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
  }
}

// A old, B already new, C neither: a file already new does not end the
// checks, the first one at neither stamp does.
TEST_F(PreflightTest, FirstFileAtNeitherStampEndsTheRun) {
  PayloadWriter p;
  p.check_source("A.DAT", stamp_of("aaaa"), {});
  p.check_source("B.DAT", stamp_of("xxxx"), stamp_of("bbbb"));
  p.check_source("C.DAT", stamp_of("yyyy"), {});
  p.end();
  // Had the run ended at B.DAT, the text would be the "already updated" one, so an error naming
  // C.DAT shows that the checks went on.
  EXPECT_EQ(run(p).err,
            "mise \x85 jour impossible 'C:\\AVELIN\\C.DAT' fichier diff\x82rent\nla taille devrait \x88tre 4\n\n");
}

#ifndef _WIN32
// POSIX rules; the Windows build has its own in tests/windows/host_rules_test.cc.
TEST_F(PreflightTest, UnreachableDestinationIsAGetfreeError) {
  ASSERT_EQ(symlink("LOOP", "LOOP"), 0);  // statvfs fails with ELOOP
  PayloadWriter p;
  p.need_space(1);
  p.end();
  RunResult r = run(p, "C:\\LOOP\\");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "error in getfree\n");
}

#endif

// An update whose every check comes before its first write.
PayloadWriter checked_update(uint32_t space) {
  PayloadWriter p;
  p.message("heading\n\n");
  p.find_source("couldn't find files to patch", {"A.DAT", "B.DAT"});
  p.check_source("A.DAT", stamp_of("aaaa"), stamp_of("AAAA"));
  p.check_source("B.DAT", stamp_of("bbbb"), stamp_of("BBBB"));
  p.need_space(space);
  for (const char* name : {"A.DAT", "B.DAT"}) {
    const std::string upper(4, name[0]);  // "AAAA" or "BBBB"
    // Both blocks share one temporary name, so the first must be installed before the second opens
    // it.
    p.open_target("T.$$$", 4);
    p.open_source(name);
    p.replace(bytes_of(upper));
    p.close_source();
    p.close_target(stamp_of(upper));
    p.install("T.$$$", name);
  }
  p.end();
  return p;
}

TEST_F(PreflightTest, ARefusedRunLeavesTheGameAsItWas) {
  struct Case {
    const char* what;
    // A function, because the damage has to follow the rewriting of both files at the top of each
    // round.
    std::function<void()> damage;
    uint32_t space;
    std::string error;
  };
  const Case cases[] = {
      {"a file is missing", [this] { std::filesystem::remove(game("B.DAT")); }, 1, "couldn't find files to patch\n"},
      {"a file is another version", [this] { write_file(game("B.DAT"), "bbbX"); }, 1,
       "mise \x85 jour impossible 'C:\\AVELIN\\B.DAT' fichier diff\x82rent\nla taille devrait \x88tre 4\n\n"},
  };
  for (const Case& c : cases) {
    write_file(game("A.DAT"), "aaaa");
    write_file(game("B.DAT"), "bbbb");
    c.damage();
    // Taken after the damage, so that only what the run does can make a difference. payload.bin
    // lies outside AVELIN and does not show up.
    std::map<std::string, std::string> before;
    for (auto& e : std::filesystem::directory_iterator("AVELIN"))
      before[e.path().string()] = read_file(e.path().string());
    RunResult r = run(checked_update(c.space));
    EXPECT_EQ(r.exit_code, 255) << c.what;
    EXPECT_EQ(r.out, "heading\n\n") << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
    std::map<std::string, std::string> after;
    for (auto& e : std::filesystem::directory_iterator("AVELIN"))
      after[e.path().string()] = read_file(e.path().string());
    EXPECT_EQ(after, before) << c.what;
  }
  // With every check passing, the same payload runs through.
  write_file(game("A.DAT"), "aaaa");
  write_file(game("B.DAT"), "bbbb");
  EXPECT_EQ(run(checked_update(1)).exit_code, 0);
  EXPECT_EQ(read_file(game("B.DAT")), "BBBB");
}

#ifndef _WIN32
// POSIX rules; the Windows build has its own in tests/windows/host_rules_test.cc.
// A small tmpfs over the game directory gives a free-space figure that
// nothing else changes.
class SpaceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // game("") is AVELIN/ itself, which the base has just made. Mounting needs privileges; without
    // them the skip leaves mounted_ false, and TearDown then unmounts nothing.
    if (mount("tmpfs", game("").c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    mounted_ = true;
    struct statvfs vfs;
    ASSERT_EQ(statvfs(game("").c_str(), &vfs), 0);
    // Multiplied in 64 bits before narrowing; the small mount keeps the result within 32. With
    // 4096-byte blocks, 64 available ones give 262144.
    free_ = uint32_t(uint64_t(vfs.f_bavail) * vfs.f_frsize);
  }
  void TearDown() override {
    // The unmount goes first, since a directory that is still a mount point cannot be removed.
    if (mounted_) umount(game("").c_str());
    EngineTest::TearDown();
  }
  RunResult need(uint32_t bytes) {
    PayloadWriter p;
    p.need_space(bytes);
    p.end();
    return run(p);
  }
  bool mounted_ = false;
  uint32_t free_ = 0;
};

TEST_F(SpaceTest, TooLittleSpaceStopsBeforeTheFirstWrite) {
  write_file(game("A.DAT"), "aaaa");
  write_file(game("B.DAT"), "bbbb");
  // free_ was measured before the two files were written, so what is left is less still and the
  // request is over by more than one byte.
  RunResult r = run(checked_update(free_ + 1));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(read_file(game("A.DAT")), "aaaa");
  EXPECT_EQ(read_file(game("B.DAT")), "bbbb");
  EXPECT_FALSE(exists(game("T.$$$")));
}

TEST_F(SpaceTest, EqualPassesOneMoreFails) {
  // Nothing is written to the mount between the measure and these runs, as payload.bin goes beside
  // AVELIN, so free_ is still exact.
  EXPECT_EQ(need(free_).exit_code, 0);
  RunResult r = need(free_ + 1);
  EXPECT_EQ(r.exit_code, 255);
  // The literal is split after \x82 because the c that follows is a hexadecimal digit and would
  // become part of the escape.
  EXPECT_EQ(r.err,
            "pas assez d'espace libre sur le disque pour les mises \x85 jour\nn\x82"
            "cessite " +
                std::to_string(free_ + 1) + " trouv\x82 " + std::to_string(free_) + "\n\n");
}

#endif

}  // namespace
}  // namespace haldrun::testing
