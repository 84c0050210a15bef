// haldrun-pack apply, verify and list against payloads that would reach
// outside the game, steer the terminal, or run twice on one directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// Runs the haldrun-pack program itself and judges it by its exit code, its two output streams and
// the files it leaves. Each test writes a payload into the working directory and a game under
// AVELIN, then calls pack(), which waits for the program to end. The last two tests also start a
// BackgroundRun, follow its progress through a pipe and stop it by signal, so that its state is
// known when pack() runs on the same directory.
struct Outcome {
  int exit_code;
  std::string out, err;
};

// The arguments go to the shell unquoted. Each call overwrites out.txt and err.txt, so both are
// read into the result at once. Standard input is /dev/null, so a wait for a key meets the end of
// input. The code is -1 if the shell did not exit normally.
Outcome pack(const std::string& args) {
  std::string command = std::string("'") + HALDRUN_PACK + "' " + args + " >out.txt 2>err.txt </dev/null";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("out.txt"), read_file("err.txt")};
}

// Any control byte but a line end ("\n", "\r\n").
bool has_control_bytes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 would be negative and count as below 0x20; the cast
    // lets the UTF-8 of the glyphs pass.
    auto c = static_cast<unsigned char>(text[i]);
    // A lone \r is no line end: it would send the cursor back over text already shown.
    bool line_end = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if ((c < 0x20 || c == 0x7F) && !line_end) return true;
  }
  return false;
}

class HostileCliTest : public EngineTest {};

TEST_F(HostileCliTest, ControlBytesOfPayloadStringsAreShownAsGlyphsNeverSent) {
  // The bell is written \a because \x07B would be read as the single byte 0x7B.
  const std::string name = "A\x1b[31mRED\x1b[0m\aB.TXT";
  PayloadWriter p;
  p.message("HALDRUN\x1b]0;owned\a\r\n");
  p.check_source(name, stamp_of("old"), stamp_of("new"));
  p.open_source(name);
  p.end();
  write_file("payload", p.payload());
  write_file("AVELIN/" + name, "old");

  Outcome verify = pack("verify payload avelin");
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_NE(verify.out.find("AVELIN\\A←[31mRED←[0m•B.TXT"), std::string::npos) << verify.out;
  Outcome list = pack("list payload");
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // The listing keeps the message on one line: \r becomes a glyph and \n is spelled as two
  // characters. Apply, below, prints both as they are.
  EXPECT_NE(list.out.find("\"HALDRUN←]0;owned•♪\\n\""), std::string::npos) << list.out;

  // With the file gone, apply has to put the name into an error text. This payload has no source
  // check, so the run gets as far as opening the file.
  std::remove(("AVELIN/" + name).c_str());
  PayloadWriter missing;
  missing.message("HALDRUN\x1b]0;owned\a\r\n");
  missing.open_source(name);
  missing.end();
  write_file("payload", missing.payload());
  Outcome apply = pack("apply payload avelin");
  EXPECT_EQ(apply.exit_code, 255);
  EXPECT_EQ(apply.out, "HALDRUN←]0;owned•\r\n") << "the line end stays";
  EXPECT_EQ(apply.err, "couldn't open AVELIN\\A←[31mRED←[0m•B.TXT\n");
  for (const Outcome* o : {&verify, &list, &apply})
    EXPECT_FALSE(has_control_bytes(o->out + o->err)) << o->out << o->err;
}

// A name is one line, whatever line ends it holds: none can forge a line
// of the run's output.
TEST_F(HostileCliTest, TheLineEndsOfANameAreShownAsGlyphs) {
  // One name in three spellings: CP437 bytes in the payload, glyphs on the terminal, and UTF-8
  // with real line ends on disk.
  const std::string name = "A\nHALDRUN: Installation r\x82ussie\r\nB.TXT";
  const std::string shown = "A◙HALDRUN: Installation réussie♪◙B.TXT";
  const std::string on_disk = "AVELIN/A\nHALDRUN: Installation réussie\r\nB.TXT";
  struct Case {
    std::string source;  // the OP_OPEN_SOURCE name
    bool present;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {name, false, 255, "", "couldn't open AVELIN\\" + shown + "\n"},
      {name, true, 0, "mise à jour en cours AVELIN\\" + shown + " ... \nAppuyer sur une touche pour continuer", ""},
      {"..\\" + name, false, 255, "", "name outside the game directory: AVELIN\\..\\" + shown + "\n"},
  };
  for (const Case& c : cases) {
    PayloadWriter p;
    p.open_source(c.source);
    p.end();
    write_file("payload", p.payload());
    // The cases share one directory, so the third removes what the second wrote. In the first
    // there is nothing to remove, and the result is ignored.
    if (c.present) write_file(on_disk, "old");
    else std::remove(on_disk.c_str());
    Outcome apply = pack("apply payload avelin");
    EXPECT_EQ(apply.exit_code, c.exit_code) << c.source;
    EXPECT_EQ(apply.out, c.out);
    EXPECT_EQ(apply.err, c.err);
  }
}

// The commands count from 0: check, open, add and close are 0 to 3, so the install that climbs out
// is command 4. All before it is valid, which leaves the name as the one reason to stop. List only
// marks it and still exits with 0.
TEST_F(HostileCliTest, AClimbingNameIsReportedByVerifyAndListAndStopsApply) {
  write_file("AVELIN/GAME.CFG", "old");
  PayloadWriter p;
  p.check_source("GAME.CFG", stamp_of("old"), stamp_of("new"));
  p.open_target("OUT.$$$", 3);
  p.add(bytes_of("bad"));
  p.close_target(stamp_of("bad"));
  p.install("OUT.$$$", "..\\OUTSIDE.TXT");
  p.end();
  write_file("payload", p.payload());

  Outcome verify = pack("verify payload avelin");
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_NE(verify.out.find("name   AVELIN\\..\\OUTSIDE.TXT: outside the game directory (command 4, OP_INSTALL)"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("the installer would stop at command 4"), std::string::npos) << verify.out;
  Outcome list = pack("list payload");
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("OP_INSTALL \"OUT.$$$\" \"..\\OUTSIDE.TXT\"  <- name outside the game directory"),
            std::string::npos)
      << list.out;
  Outcome apply = pack("apply payload avelin");
  EXPECT_EQ(apply.exit_code, 255);
  EXPECT_EQ(apply.err, "name outside the game directory: AVELIN\\..\\OUTSIDE.TXT\n");
  EXPECT_FALSE(exists("OUTSIDE.TXT"));
  EXPECT_EQ(read_file("AVELIN/GAME.CFG"), "old");
}

// A small file, then a large one, through the same temporary name: the
// pair that two runs at once used to leave corrupt behind a success.
struct LargePair {
  std::string old_cfg = std::string(700, 'c'), new_cfg = std::string(700, 'C');
  std::vector<uint8_t> old_exe, new_exe;
  // Fills 40 MiB from a fixed seed, so each run gets the same bytes. The new file differs in the
  // first byte of each MiB, 40 bytes in all; an XOR with a nonzero value is sure to change them.
  LargePair() {
    old_exe.resize(40 << 20);
    uint32_t x = 7;
    for (uint8_t& b : old_exe) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    new_exe = old_exe;
    for (size_t i = 0; i < new_exe.size(); i += 1 << 20) new_exe[i] ^= 0x5A;
  }
  PayloadWriter payload() const {
    PayloadWriter p;
    p.check_source("A.CFG", stamp_of(old_cfg), stamp_of(new_cfg));
    p.check_source("A.EXE", stamp(old_exe), stamp(new_exe));
    p.open_target("A.$$$", 700);
    p.open_source("A.CFG");
    p.replace(bytes_of(new_cfg));
    p.close_source();
    p.close_target(stamp_of(new_cfg));
    p.install("A.$$$", "A.CFG");
    p.open_target("A.$$$", uint32_t(new_exe.size()));
    p.open_source("A.EXE");
    // Each round replaces 1 byte and copies 1048575, one MiB of old and new file alike. The 40
    // rounds end exactly at the file's end only because its size is a whole number of MiB.
    for (size_t i = 0; i < new_exe.size(); i += 1 << 20) {
      p.replace({&new_exe[i], 1});
      p.copy((1 << 20) - 1);
    }
    p.close_source();
    p.close_target(stamp(new_exe));
    p.install("A.$$$", "A.EXE");
    p.end();
    return p;
  }
  static FileStamp stamp(const std::vector<uint8_t>& b) {
    return stamp_of(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};

// haldrun-pack apply in the background, its standard output on a pipe.
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::string& args) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      // The exec makes the shell become haldrun-pack, so pid_ names the program itself and the
      // signals reach it, not a shell around it.
      execl("/bin/sh", "sh", "-c", (std::string("exec '") + HALDRUN_PACK + "' " + args + " 2>bg-err.txt").c_str(),
            nullptr);
      // Reached only if execl fails; _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    // While the parent held this end open, read_until would never see the end of the output.
    close(out[1]);
    out_ = out[0];
  }
  // Covers a test that leaves early at a failed ASSERT: SIGKILL ends even a stopped process, and
  // wait() reaps it. After an earlier wait() pid_ is -1 and only the pipe is closed.
  ~BackgroundRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    close(out_);
  }
  // Reads its output until it holds text; false at its end.
  bool read_until(const std::string& text) {
    char buf[256];
    // seen_ keeps what earlier reads brought, so a text split over two reads is found, and one
    // already seen returns at once.
    while (seen_.find(text) == std::string::npos) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, size_t(n));
    }
    return true;
  }
  void signal(int sig) { kill(pid_, sig); }
  // Blocks until the process ends, so a stopped one must be continued or killed first. A death by
  // signal gives 128 plus its number, as shells do: SIGKILL gives 137.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

// The old game and the payload of the pair.
void lay_out(const LargePair& pair) {
  write_file("AVELIN/A.CFG", pair.old_cfg);
  write_file("AVELIN/A.EXE", pair.old_exe);
  write_file("payload", pair.payload().payload());
}

TEST_F(HostileCliTest, ASecondRunIsRefusedWhileTheFirstFinishesTheLargePair) {
  LargePair pair;
  lay_out(pair);

  BackgroundRun first("apply payload AVELIN");
  // This line appears once A.CFG is installed and A.$$$ is open again for the large file, the name
  // a second run would also write to.
  ASSERT_TRUE(first.read_until("A.EXE ... "));  // at work on the large file
  first.signal(SIGSTOP);                        // and held there
  Outcome second = pack("apply payload AVELIN");
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "installation déjà en cours dans AVELIN\\\n");
  first.signal(SIGCONT);
  EXPECT_EQ(first.wait(), 0) << read_file("bg-err.txt");
  EXPECT_EQ(read_file("AVELIN/A.CFG"), pair.new_cfg);
  // Compared inside EXPECT_TRUE so that a failure does not print 40 MiB.
  EXPECT_TRUE(read_file("AVELIN/A.EXE") == std::string(pair.new_exe.begin(), pair.new_exe.end()));
  EXPECT_FALSE(exists("AVELIN/A.$$$"));
}

TEST_F(HostileCliTest, AKilledRunLeavesNoLockBehind) {
  LargePair pair;
  lay_out(pair);
  {
    BackgroundRun doomed("apply payload AVELIN");
    // Both old files are still in place here, so the source checks of the next run find what they
    // expect. Its exit code of 0 shows that the lock went with the process.
    ASSERT_TRUE(doomed.read_until("A.CFG ... "));  // before its first install
    doomed.signal(SIGSTOP);
    doomed.signal(SIGKILL);
    EXPECT_EQ(doomed.wait(), 128 + SIGKILL);
  }
  Outcome again = pack("apply payload AVELIN");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(read_file("AVELIN/A.EXE") == std::string(pair.new_exe.begin(), pair.new_exe.end()));
}

}  // namespace
}  // namespace haldrun::testing
