// haldrun-pack apply, run as a real process: a multi-file update from its
// heading to OP_END, then the same payload again.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// What one finished run left behind: its exit code and the full text of both output streams.
struct Outcome {
  int exit_code;
  std::string out, err;
};

class ApplyCliTest : public EngineTest {
 protected:
  // Runs through the shell, with the output gathered in two files of the current directory that
  // the next call overwrites. Arguments go in unquoted, so a caller must escape what the shell
  // would change. Standard input is /dev/null, so the wait for a key at the end of a run meets end
  // of file instead of blocking the test.
  Outcome pack(const std::string& args) {
    std::string command = std::string("'") + HALDRUN_PACK + "' " + args + " >out.txt 2>err.txt </dev/null";
    int status = std::system(command.c_str());
    // The status of system() is a wait status, not an exit code. A command that did not exit
    // normally becomes -1, which no test here expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("out.txt"), read_file("err.txt")};
  }
  // Maps each path below AVELIN to its content, and a directory to a fixed mark. Comparing two
  // such maps shows files added, removed or changed, and new empty directories too.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> files;
    for (auto& e : std::filesystem::recursive_directory_iterator("AVELIN"))
      files[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "(dir)";
    return files;
  }
};

// Two updates and one creation in a new two-level directory.
PayloadWriter update_payload() {
  const std::string old_exe = "MZ old program code, version 1.0";
  const std::string new_exe = "MZ new program code, version 1.1";
  const std::string old_cfg = "sound=on\n";
  const std::string new_cfg = "sound=on\nmusic=on\n";
  PayloadWriter p;
  p.message("HALDRUN update\n\n");
  p.find_source("couldn't find files to patch", {"GAME.EXE", "GAME.CFG"});
  p.check_source("GAME.EXE", stamp_of(old_exe), stamp_of(new_exe));
  p.check_source("GAME.CFG", stamp_of(old_cfg), stamp_of(new_cfg));
  p.need_space(4096);

  // Each file is built under a temporary name, closed against the stamp of its new content, then
  // installed under its real name. That frees GAME.$$$ for the next file.
  p.open_target("GAME.$$$", uint32_t(new_exe.size()));
  p.open_source("GAME.EXE");
  // The edits walk all 32 bytes of the old program: copy 3 ("MZ "), replace 3 ("old" by "new"),
  // copy 25 (up to "1."), replace the last 1 ("0" by "1").
  p.copy(3);
  p.replace(bytes_of("new"));
  p.copy(25);
  p.edit(Family::Replace, LengthClass::One, 1, bytes_of("1"));
  p.close_source();
  p.close_target(stamp_of(new_exe));
  p.install("GAME.$$$", "GAME.EXE");

  p.open_target("GAME.$$$", uint32_t(new_cfg.size()));
  p.open_source("GAME.CFG");
  // The 9 bytes copied are the whole old file; the added line follows them.
  p.copy(9);
  p.add(bytes_of("music=on\n"));
  p.close_source();
  p.close_target(stamp_of(new_cfg));
  p.install("GAME.$$$", "GAME.CFG");

  p.message("creating MAPS\\NORD\\L1.MAP ... ");
  // No source is open here: a created file consists of added bytes alone.
  p.open_target("L1.$$$", 5);
  p.add(bytes_of("level"));
  p.close_target(stamp_of("level"));
  p.install("L1.$$$", "MAPS\\NORD\\L1.MAP");
  p.end();
  return p;
}

TEST_F(ApplyCliTest, UpdatesThenRefusesTheSecondRunChangingNothing) {
  write_file("AVELIN/GAME.EXE", "MZ old program code, version 1.0");
  write_file("AVELIN/GAME.CFG", "sound=on\n");
  std::vector<uint8_t> installer(3000, 0x90);  // a program image in front
  auto payload = update_payload().payload();
  installer.insert(installer.end(), payload.begin(), payload.end());
  write_file("installer", installer);

  // The directory is named in lower case but is AVELIN on disk, and the progress lines below show
  // the name as it is on disk.
  Outcome first = pack("apply installer avelin");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The payload holds no message for the two updated files, so their progress lines come from the
  // program. The creation line is the payload's own message.
  EXPECT_EQ(first.out,
            "HALDRUN update\n\n"
            "mise à jour en cours AVELIN\\GAME.EXE ... completed\n"
            "mise à jour en cours AVELIN\\GAME.CFG ... completed\n"
            "creating MAPS\\NORD\\L1.MAP ... completed\n"
            "\nAppuyer sur une touche pour continuer");
  EXPECT_EQ(read_file("AVELIN/GAME.EXE"), "MZ new program code, version 1.1");
  EXPECT_EQ(read_file("AVELIN/GAME.CFG"), "sound=on\nmusic=on\n");
  EXPECT_EQ(read_file("AVELIN/MAPS/NORD/L1.MAP"), "level");

  auto after_first = tree();
  // Five entries: GAME.EXE, GAME.CFG, MAPS, MAPS/NORD and L1.MAP.
  EXPECT_EQ(after_first.size(), 5u) << "no temporary file is left";
  Outcome second = pack("apply installer AVELIN");
  EXPECT_EQ(second.exit_code, 255);
  // The heading comes before the stamp checks in the payload, so it is still written; the check of
  // GAME.EXE then finds the new stamp and ends the run.
  EXPECT_EQ(second.out, "HALDRUN update\n\n");
  EXPECT_EQ(second.err, "fichier déjà mis à jour\n");
  EXPECT_EQ(tree(), after_first);
}

// Each old file is read once: its mapping serves the stamp and the copies.
TEST_F(ApplyCliTest, StatsSayWhatTheRunReadOfItsOldFiles) {
  write_file("AVELIN/GAME.EXE", "MZ old program code, version 1.0");
  write_file("AVELIN/GAME.CFG", "sound=on\n");
  write_file("payload", update_payload().payload());
  Outcome r = pack("apply --stats payload AVELIN");
  EXPECT_EQ(r.exit_code, 0);
  // 32 bytes of GAME.EXE and 9 of GAME.CFG make 41. A second read of either file would raise the
  // first number and the ratio.
  EXPECT_EQ(r.err, "haldrun-pack: read 41 bytes of old files of 41 bytes (1.00x)\n");
}

// Progress to a file is gathered, to a pipe written line by line: on one
// stream with the error after it, both show the same bytes in the same
// order, past the size at which a gathering is written out.
TEST_F(ApplyCliTest, ProgressToAFileKeepsItsOrderWithTheError) {
  std::filesystem::create_directory("AVELIN");
  PayloadWriter p;
  std::string line(99, 'x');
  // Each message has 101 to 103 bytes, within the 127 a string may hold, and together they come to
  // 102890.
  for (int i = 0; i < 1000; ++i) p.message(std::to_string(i) + line + "\n");
  // The missing source ends the run here, so the payload needs no OP_END.
  p.open_source("MISSING.DAT");
  write_file("payload", p.payload());
  std::string command = std::string("'") + HALDRUN_PACK + "' apply payload AVELIN";
  // The exit code lies in the high byte of the wait status: 0xFF00 shifted by 8 is 255.
  ASSERT_EQ(std::system((command + " >file.txt 2>&1 </dev/null").c_str()) >> 8, 255);
  // A pipeline gives the status of its last command, so the 0 speaks for cat and not for the
  // failed run.
  ASSERT_EQ(std::system(("(" + command + " 2>&1 </dev/null; true) | cat >piped.txt").c_str()), 0);
  std::string piped = read_file("piped.txt");
  EXPECT_EQ(read_file("file.txt"), piped);
  EXPECT_GT(piped.size(), 100000u);
  std::string last = "999" + line + "\n";
  // The error must start exactly where the last progress line ends, with nothing lost or moved
  // between them.
  EXPECT_EQ(piped.find("couldn't open "), piped.rfind(last) + last.size()) << piped.substr(piped.size() - 200);
  EXPECT_TRUE(piped.ends_with("MISSING.DAT\n"));
}

TEST_F(ApplyCliTest, WrongDirectoryEndsAtFindSource) {
  write_file("payload", update_payload().payload());
  // The shell halves the backslashes again, so the program receives C:\NOWHERE. The error expected
  // below is the text that the payload itself gave to find_source.
  Outcome r = pack("apply payload C:\\\\NOWHERE");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't find files to patch\n");
}

TEST_F(ApplyCliTest, CommandLine) {
  Outcome help = pack("apply --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: haldrun-pack apply [--stats] FILE DIR"), std::string::npos);
  EXPECT_EQ(pack("--help").exit_code, 0);
  struct Case {
    const char* args;
    int exit_code;
  };
  // Code 2 marks a command line that is refused, 255 a run that failed, such as one whose payload
  // file is missing.
  for (const Case& c : {Case{"", 2}, Case{"apply", 2}, Case{"apply a b c", 2}, Case{"frobnicate", 2},
                        Case{"apply installer 'd€r'", 2}, Case{"apply missing-file AVELIN", 255}}) {
    Outcome r = pack(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
    EXPECT_NE(r.err, "") << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  }
}

}  // namespace
}  // namespace haldrun::testing
