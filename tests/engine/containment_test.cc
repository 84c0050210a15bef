// A run stays inside its game directory and has it to itself: names that
// would climb out of it end the run before their command touches anything,
// and a directory that another process holds is refused before any write.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <functional>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

TEST(NameStaysInside, ByComponentsSeparatorsAndDrives) {
  struct Case {
    const char* name;
    bool inside;
  };
  for (const Case& c :
       {Case{"GAME.EXE", true}, Case{"DATA\\GRAPH.RES", true}, Case{"A..B.TXT", true}, Case{"..X\\Y.DAT", true},
        Case{"DATA\\.\\X", true}, Case{"C\\:X", true}, Case{"..\\OUTSIDE.TXT", false}, Case{"../OUT2.TXT", false},
        Case{"SUB\\..\\..\\OUT3.TXT", false}, Case{"SUB/..", false}, Case{"..", false}, Case{"\\ROOT.TXT", false},
        Case{"/etc/passwd", false}, Case{"D:\\X.TXT", false}, Case{"d:X.TXT", false}})
    EXPECT_EQ(name_stays_inside(c.name), c.inside) << c.name;
}

class ContainmentTest : public EngineTest {};

// Each command that takes a file name, given one that climbs out, in a
// payload that would otherwise succeed.
TEST_F(ContainmentTest, EveryNamingCommandRefusesAClimbingName) {
  write_file(game("OLD.DAT"), "old");
  struct Case {
    const char* what;
    std::function<void(PayloadWriter&, const std::string&)> write;
  };
  auto create = [](PayloadWriter& p, const std::string& target, const std::string& final_name) {
    p.open_target(target, 3);
    p.add(bytes_of("new"));
    p.close_target(stamp_of("new"));
    p.install(target, final_name);
  };
  const Case cases[] = {
      {"OP_OPEN_TARGET", [&](PayloadWriter& p, const std::string& n) { create(p, n, "NEW.DAT"); }},
      {"OP_INSTALL to", [&](PayloadWriter& p, const std::string& n) { create(p, "T.$$$", n); }},
      {"OP_INSTALL from", [&](PayloadWriter& p, const std::string& n) { p.install(n, "NEW.DAT"); }},
      {"OP_OPEN_SOURCE", [](PayloadWriter& p, const std::string& n) { p.open_source(n); }},
      {"OP_FIND_SOURCE",
       [](PayloadWriter& p, const std::string& n) {
         p.find_source("no game", {"OLD.DAT", n});
       }},
      {"OP_CHECK_SOURCE",
       [](PayloadWriter& p, const std::string& n) { p.check_source(n, stamp_of("old"), stamp_of("new")); }},
  };
  for (const char* name : {"..\\OUTSIDE.TXT", "../OUT2.TXT", "SUB\\..\\..\\OUT3.TXT", "\\ROOT.TXT", "D:\\X.TXT"}) {
    for (const Case& c : cases) {
      write_file("OUTSIDE.TXT", "precious");
      PayloadWriter p;
      c.write(p, name);
      p.end();
      RunResult r = run(p);
      EXPECT_EQ(r.exit_code, 255) << c.what << " " << name;
      EXPECT_EQ(r.err, std::string("name outside the game directory: C:\\AVELIN\\") + name + "\n") << c.what;
      EXPECT_EQ(r.out, "") << c.what << ": the command did nothing before it stopped";
      EXPECT_EQ(read_file("OUTSIDE.TXT"), "precious") << c.what << " " << name;
      EXPECT_FALSE(exists("OUT2.TXT") || exists("OUT3.TXT") || exists(game("NEW.DAT"))) << c.what << " " << name;
    }
  }
}

#ifndef _WIN32
// POSIX rules; the Windows build has its own in tests/windows/host_rules_test.cc.

// The lock of another process, on the game directory itself.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& dir) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    child_ = fork();
    if (child_ == 0) {
      int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      flock(fd, LOCK_EX);
      char c = 1;
      (void)!write(ready[1], &c, 1);
      pause();
      _exit(0);
    }
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
  }
  void kill_hard() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }
  ~HeldElsewhere() { kill_hard(); }

 private:
  pid_t child_ = -1;
};

PayloadWriter small_update() {
  PayloadWriter p;
  p.message("HALDRUN\n");
  p.check_source("GAME.CFG", stamp_of("old"), stamp_of("new"));
  p.open_target("GAME.$$$", 3);
  p.add(bytes_of("new"));
  p.close_target(stamp_of("new"));
  p.install("GAME.$$$", "GAME.CFG");
  p.end();
  return p;
}

TEST_F(ContainmentTest, ADirectoryHeldByAnotherRunIsRefusedUntilThatRunDies) {
  write_file(game("GAME.CFG"), "old");
  HeldElsewhere other("AVELIN");
  RunResult refused = run(small_update());
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.err, "installation d\x82j\x85 en cours dans C:\\AVELIN\\\n");
  EXPECT_EQ(refused.out, "HALDRUN\n");
  EXPECT_EQ(read_file(game("GAME.CFG")), "old");
  EXPECT_FALSE(exists(game("GAME.$$$")));

  other.kill_hard();  // the kernel drops the lock of a killed process
  RunResult after = run(small_update());
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(read_file(game("GAME.CFG")), "new");
}
#endif

}  // namespace
}  // namespace haldrun::testing
