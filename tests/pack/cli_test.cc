// haldrun-pack as the authors run it: build, attach, list, verify and apply
// on small trees made for each test.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_fixture.h"
#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"

namespace haldrun::pack::testing {
namespace {

namespace fs = std::filesystem;

// Runs one update through its life in the order an author would: build a payload from two trees,
// verify it against an old game, apply it, verify again. Every test here starts from make_trees(),
// whose files sit in a scratch directory that path() names into, and runs the program as a child
// process, so it can judge only the exit code, the two output streams and the files left on disk.
// The steps depend on each other: a payload must be built before it can be attached, listed or
// applied, and the game copied from old before a run can update it. An ASSERT guards a step that
// later ones need, an EXPECT a finding of its own.
TEST_F(PackCliTest, BuildVerifyApplyRoundTrip) {
  make_trees();
  Result built = pack({"build", "old", "new", "-o", "update.bin", "--heading", "Mise à jour"});
  ASSERT_EQ(built.code, 0) << built.err;
  // GAME.EXE and DATA/LEVEL1.DAT differ between the trees, HALDRUN/MAP.DAT is only in new, and
  // README.TXT is the same in both.
  EXPECT_NE(built.out.find("2 files updated, 1 created, 1 unchanged"), std::string::npos) << built.out;
  EXPECT_EQ(built.err, "");  // no terminal: no progress
  copy_old_to("game");

  Result before = pack({"verify", "update.bin", "game"});
  EXPECT_EQ(before.code, 0) << before.out;
  EXPECT_NE(before.out.find("the old version"), std::string::npos);
  EXPECT_NE(before.out.find("would start its writes"), std::string::npos);

  Result applied = pack({"apply", "update.bin", "game"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_NE(applied.out.find("Mise à jour\n"), std::string::npos);
  EXPECT_NE(applied.out.find("creating HALDRUN\\MAP.DAT ... completed"), std::string::npos) << applied.out;
  EXPECT_TRUE(trees_equal("game", "new"));
  EXPECT_FALSE(fs::exists(path("game/GAME.$$$")));

  // The same command that gave 0 before the update gives 1 after it: verify's exit code says
  // whether apply has work it can do, so a finished game counts as a no.
  Result after = pack({"verify", "update.bin", "game"});
  EXPECT_EQ(after.code, 1);
  EXPECT_NE(after.out.find("already updated"), std::string::npos) << after.out;
}

// What an interrupted run leaves: verify tells it apart and names the files
// in each state, and apply finishes it.
TEST_F(PackCliTest, VerifyAndApplyOnAHalfUpdatedGame) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  struct Case {
    const char* what;
    // Paths relative to both new/ and game/, with the slashes of the disk; the output expected
    // below has the payload's backslashes.
    std::vector<std::string> new_files;  // in their new version before the run
    std::string summary;
    std::vector<std::string> lines;
  };
  // The "of 2" counts just the files that are updated, not the one that is created. In the first
  // case GAME.EXE is new and LEVEL1.DAT old, so 1 of 2. In the second both are new, so 2 of 2, yet
  // the run is still unfinished because MAP.DAT is missing: the count alone does not tell a
  // finished game.
  const Case cases[] = {
      {"killed after the first install",
       {"GAME.EXE"},
       "would finish an interrupted update: 1 of 2 files already updated",
       {"  already updated  GAME\\GAME.EXE\n", "  to update        GAME\\DATA\\LEVEL1.DAT\n"}},
      {"killed before the creation",
       {"GAME.EXE", "DATA/LEVEL1.DAT"},
       "would finish an interrupted update: 2 of 2 files already updated",
       {"  missing          GAME\\HALDRUN\\MAP.DAT\n"}},
  };
  for (const Case& c : cases) {
    // The case before left game/ fully updated; without a fresh copy of old, the second case would
    // start from a finished game.
    fs::remove_all(path("game"));
    copy_old_to("game");
    // copy_old_to has already put a file at each of these places, and copy_file fails on an
    // existing target unless told to overwrite it.
    for (const std::string& f : c.new_files)
      fs::copy_file(path("new/" + f), path("game/" + f), fs::copy_options::overwrite_existing);
    Result verified = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(verified.code, 0) << c.what << "\n" << verified.out;
    EXPECT_NE(verified.out.find(c.summary), std::string::npos) << c.what << "\n" << verified.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(verified.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << verified.out;
    Result applied = pack({"apply", "p.bin", "game"});
    EXPECT_EQ(applied.code, 0) << c.what << "\n" << applied.err;
    // GAME.EXE is in its new version at the start of both cases, so this one line fits both: apply
    // still reports a file it finds up to date.
    EXPECT_NE(applied.out.find("déjà à jour GAME\\GAME.EXE ... completed\n"), std::string::npos) << applied.out;
    EXPECT_TRUE(trees_equal("game", "new")) << c.what;
    EXPECT_FALSE(fs::exists(path("game/GAME.$$$")));
    Result after = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(after.code, 1) << c.what;
    EXPECT_NE(after.out.find("is already updated"), std::string::npos) << after.out;
  }
}

// Checks the two ways to make an installer, attach and build --installer, against each other, then
// applies the result as if it were a bare payload.
TEST_F(PackCliTest, AttachedInstallerCarriesThePayload) {
  make_trees();
  fs::copy_file(HALDRUN_INSTALLER, path("installer"));
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  Result attached = pack({"attach", "installer", "p.bin", "-o", "setup"});
  ASSERT_EQ(attached.code, 0) << attached.err;
  struct stat st;
  // An ASSERT, since st holds nothing to test if stat fails.
  ASSERT_EQ(stat(path("setup").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  Bytes setup = read_file(path("setup")), payload = read_file(path("p.bin"));
  EXPECT_EQ(Bytes(setup.end() - long(payload.size()), setup.end()), payload);

  // Building straight into an installer must give the same bytes as building a payload and
  // attaching it afterwards.
  ASSERT_EQ(pack({"build", "old", "new", "-o", "setup2", "--installer", "installer"}).code, 0);
  EXPECT_EQ(read_file(path("setup2")), setup);
  copy_old_to("game");
  ASSERT_EQ(pack({"apply", "setup2", "game"}).code, 0);
  EXPECT_TRUE(trees_equal("game", "new"));
  // The installer itself stands where the payload should be: the command line is well formed, so
  // this is a failure with code 1, not a usage error with code 2.
  EXPECT_EQ(pack({"attach", "installer", "installer", "-o", "bad"}).code, 1);
}

// A Windows installer's payload ends on an 8-byte boundary, where a signer
// puts its certificate table without padding first; the zeros between the
// stamp record and the payload go with it when it is replaced.
TEST_F(PackCliTest, AWindowsInstallersPayloadEndsWhereASignatureStarts) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  Bytes payload = read_file(path("p.bin"));
  // Eight sizes in a row, 2 to 9, take every remainder modulo 8, so each amount of padding from 0
  // to 7 comes up once. 2 is the least that holds the "MZ" written below.
  for (size_t image_size = 2; image_size < 10; ++image_size) {
    Bytes exe(image_size, 0x90);
    // "MZ" opens every Windows executable; the rest of the image is only filler that sets the
    // length.
    exe[0] = 'M', exe[1] = 'Z';
    exe.insert(exe.end(), std::begin(kBareInstallerEnd), std::end(kBareInstallerEnd));
    write_file(path("setup.exe"), exe);
    ASSERT_EQ(pack({"attach", "setup.exe", "p.bin", "-o", "w.exe"}).code, 0);
    Bytes attached = read_file(path("w.exe"));
    EXPECT_EQ(attached.size() % 8, 0u) << image_size;
    EXPECT_EQ(Bytes(attached.end() - long(payload.size()), attached.end()), payload) << image_size;
    // What is left after the payload, the installer and the stamp record is the padding. If those
    // three came to 3 over a multiple of 8, it would be 5 bytes. The subtraction is unsigned, so a
    // file too short for its parts wraps to a huge number and fails here too.
    EXPECT_LT(attached.size() - payload.size() - exe.size() - kStampRecordSize, 8u) << image_size;
    Result replaced = pack({"attach", "--replace", "w.exe", "p.bin", "-o", "again.exe"});
    ASSERT_EQ(replaced.code, 0) << replaced.err;
    // Replacing a payload by itself must give the same file back. Had the old record or its
    // padding stayed, the file would grow with each replacement.
    EXPECT_EQ(read_file(path("again.exe")), attached) << image_size;
    copy_old_to("game" + std::to_string(image_size));
    ASSERT_EQ(pack({"apply", "w.exe", "game" + std::to_string(image_size)}).code, 0);
  }
}

// Installed, haldrun-pack finds the bare installer from its own directory:
// bin/haldrun-pack takes lib/haldrun/haldrun-install when attach names none.
TEST_F(PackCliTest, AttachTakesTheInstalledInstaller) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  fs::create_directories(path("usr/bin"));
  fs::create_directories(path("usr/lib/haldrun"));
  // A copy, because the program looks for the installer relative to where it lies itself; run from
  // the build tree it would not look under this usr/.
  fs::copy_file(HALDRUN_PACK, path("usr/bin/haldrun-pack"));
  fs::copy_file(HALDRUN_INSTALLER, path("usr/lib/haldrun/haldrun-install"));
  // Runs the copy under usr/bin, which pack() would not. The shell enters the scratch directory
  // first, so err.txt and the output land there. The name in out goes into the command unquoted
  // and must be a plain word.
  auto attach = [&](const std::string& out) {
    std::string command =
        "cd " + quote(dir_) + " && usr/bin/haldrun-pack attach p.bin -o " + out + " 2>err.txt </dev/null";
    int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code; a run ended by a signal becomes -1, which
    // matches neither code expected below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(attach("setup"), 0) << text_of(path("err.txt"));
  Bytes bare = read_file(HALDRUN_INSTALLER), setup = read_file(path("setup"));
  // An ASSERT, because the next check takes bare.size() bytes from setup and would run past its
  // end if setup were shorter.
  ASSERT_GT(setup.size(), bare.size());
  EXPECT_EQ(Bytes(setup.begin(), setup.begin() + long(bare.size())), bare);
  copy_old_to("game");
  ASSERT_EQ(pack({"apply", "setup", "game"}).code, 0);
  EXPECT_TRUE(trees_equal("game", "new"));

  // With the installer gone, attach must fail, name the very path it tried, with its ".." left in,
  // and leave no output behind.
  fs::remove(path("usr/lib/haldrun/haldrun-install"));
  EXPECT_EQ(attach("setup2"), 1);
  std::string err = text_of(path("err.txt"));
  EXPECT_NE(err.find("none is installed at '" + path("usr/bin/../lib/haldrun/haldrun-install") + "'"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(path("setup2")));
}

TEST_F(PackCliTest, ListShowsCommandsAndSummary) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin", "--missing-message", "pas de jeu ici"}).code, 0);
  Result listed = pack({"list", "p.bin"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  // The doubled backslashes are C++ escapes: list prints a line break inside a message as the two
  // characters \n, so each command stays on one line. The text given to --missing-message turns up
  // as the first operand of OP_FIND_SOURCE.
  for (const char* expected :
       {"OP_MESSAGE \"HALDRUN update\\n\\n\"", "OP_FIND_SOURCE \"pas de jeu ici\" \"DATA\\LEVEL1.DAT\"",
        "OP_CHECK_SOURCE \"GAME.EXE\" 30000", "OP_OPEN_TARGET \"0.$$$\" 30040",
        "OP_INSTALL \"0.$$$\" \"HALDRUN\\MAP.DAT\"", "files updated: 2", "files created: 1", "space asked: ", "OP_END"})
    EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << "\n" << listed.out;
  // A damaged payload: cut inside its commands.
  Bytes p = read_file(path("p.bin"));
  // Forty bytes from the front lose the trailer that closes a plain payload; list must report
  // failure rather than print what it can and give 0.
  write_file(path("cut.bin"), Bytes(p.begin(), p.begin() + 40));
  EXPECT_EQ(pack({"list", "cut.bin"}).code, 1);
}

// Spoils two files at once, one changed and one missing, to show that verify goes on past the
// first problem and reports both.
TEST_F(PackCliTest, VerifyReportsEveryFileInPlainWords) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  copy_old_to("game");
  // These are 14 characters, the length the report must show below.
  write_file(path("game/GAME.EXE"), "something else");
  fs::remove(path("game/DATA/LEVEL1.DAT"));
  Result r = pack({"verify", "p.bin", "game"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("DATA\\LEVEL1.DAT: missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GAME.EXE: different: found length 14"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bytes free"), std::string::npos);
  EXPECT_NE(r.out.find("would stop"), std::string::npos);
  EXPECT_TRUE(fs::exists(path("game/GAME.EXE")));  // nothing written
}

TEST_F(PackCliTest, LinksAndSpecialFiles) {
  make_trees();
  // Both links hold the same target, which counts as unchanged; further down only the target
  // differs, and build refuses it by name.
  fs::create_symlink("README.TXT", path("old/LINK"));
  fs::create_symlink("README.TXT", path("new/LINK"));
  Result same = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(same.code, 0) << same.err;  // an unchanged link is left alone

  fs::remove(path("new/LINK"));
  fs::create_symlink("GAME.EXE", path("new/LINK"));
  Result changed = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(changed.code, 1);
  EXPECT_NE(changed.err.find("symbolic link 'LINK'"), std::string::npos) << changed.err;

  // LINK has to go first, or its refusal could hide the one for the pipe.
  fs::remove(path("new/LINK"));
  ASSERT_EQ(mkfifo(path("new/PIPE").c_str(), 0644), 0);
  Result special = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(special.code, 1);
  EXPECT_NE(special.err.find("special file 'PIPE'"), std::string::npos) << special.err;
}

TEST_F(PackCliTest, RefusalsAndWarnings) {
  struct Case {
    const char* what;
    std::string file;  // under new/
    int code;
    // An empty string is found at position 0 of any text, so such a case checks only the exit
    // code.
    std::string in_stderr;
  };
  // Code 1 is a refusal, 0 a payload built with or without a warning. The long path is 60 + 1 + 70
  // = 131 bytes, over 127; the one only warned about is 8 + 30 + 4 = 42, over 33 but well under
  // 127. The bytes E2 82 AC are the euro sign in UTF-8. "0.$$$" is a name build uses for its own
  // temporary file, so a game file called that must still be accepted. "game.exe" collides with
  // the GAME.EXE that make_trees writes.
  const Case cases[] = {
      {"a control character", "bad\x01.dat", 1, "control character"},
      {"a character CP437 lacks", "\xE2\x82\xAC.dat", 1, "code page 437"},
      {"a backslash", "back\\slash", 1, "backslash"},
      {"a name over 127 bytes", std::string(60, 'd') + "/" + std::string(70, 'f'), 1, "127"},
      {"a name over 33 bytes", "HALDRUN/" + std::string(30, 'n') + ".DAT", 0, "warning: the name"},
      {"a file of the first temporary name", "0.$$$", 0, ""},
      {"names apart only in case", "game.exe", 1, "differ only in case"},
  };
  for (const Case& c : cases) {
    // Each case adds its file to new/, and a refused name left there would make every later build
    // fail for the wrong reason.
    fs::remove_all(path("old"));
    fs::remove_all(path("new"));
    make_trees();
    write_file(path("new/" + c.file), "x");
    Result r = pack({"build", "old", "new", "-o", "p.bin"});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << c.what << ": " << r.err;
  }
  // The last case left game.exe beside GAME.EXE, which would refuse the build below.
  fs::remove_all(path("old"));
  fs::remove_all(path("new"));
  make_trees();
  // A file only in old and an empty directory in new are things the payload leaves out: build
  // warns of each but still succeeds.
  write_file(path("old/OBSOLETE.DAT"), "gone");
  fs::create_directories(path("new/SAVES"));
  Result r = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("warning: 'OBSOLETE.DAT' is only in old"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: the directory 'SAVES'"), std::string::npos) << r.err;
}

// A tree with many long names gets one warning line for them all, unless
// --verbose asks for each.
TEST_F(PackCliTest, ManyLongNamesMakeOneWarning) {
  make_trees();
  // Six names of 8 + 30 + 4 = 42 bytes, from aaa... to fff..., so they differ in more than case
  // and each is over 33 bytes.
  for (int i = 0; i < 6; ++i) write_file(path("new/HALDRUN/" + std::string(30, char('a' + i)) + ".DAT"), "x");
  // Counts occurrences, which equals lines here because each warning carries the searched text
  // once.
  auto lines_with = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  Result r = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "warning: "), 1u) << r.err;
  EXPECT_NE(r.err.find("warning: 6 names have more than 33 bytes"), std::string::npos) << r.err;
  r = pack({"build", "old", "new", "-o", "p.bin", "--verbose"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "warning: the name 'HALDRUN/"), 6u) << r.err;
}

// With stderr on a terminal, build shows its progress there; the other
// tests run without one and see none.
TEST_F(PackCliTest, ProgressOnlyOnATerminal) {
  make_trees();
  int terminal = -1;
  // The child gets a new pseudo-terminal as its stdin, stdout and stderr; the parent reads what is
  // shown there through terminal.
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit, not exit: the child is a copy of the test program and must not run its exit handlers
    // or flush its buffered output a second time.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    // Only stdout moves to a file. Stderr stays on the terminal, so the test shows that progress
    // follows stderr alone and keeps out of stdout.
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    // The argument list is variadic, so the null that ends it needs its pointer type spelled out.
    // The line after is reached only if the program could not be started.
    execl(HALDRUN_PACK, "haldrun-pack", "build", "old", "new", "-o", "p.bin", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // Reads until the child's side is closed, which Linux reports as an error rather than as 0, so
  // any result that is not positive ends the loop. This comes before waitpid because a child
  // writing to a full terminal would block while the parent waited for it.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("3/3 files"), std::string::npos) << seen;
  EXPECT_NE(seen.find("MB/s"), std::string::npos) << seen;
  EXPECT_EQ(text_of(path("out.txt")).find("MB/s"), std::string::npos);
}

// The lines a newcomer meets first, each whole: the version, a payload
// that does nothing, a directory named for the payload, a count of one.
TEST_F(PackCliTest, FirstLinesAreWhole) {
  make_trees();
  copy_old_to("same");
  copy_old_to("fewer");
  fs::remove(path("fewer/README.TXT"));
  fs::create_directories(path("outdir"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string err;  // the whole of it
  };
  // The cases run in order and share p.bin: the first two builds have written it by the time
  // attach names it, so the directory is the only thing wrong there. Codes are 0 for success even
  // with warnings, 1 for a run refused, 2 for a command line that is wrong in itself. The message
  // repeats the directory as typed, slash included, and says "1 argument" but "2 arguments".
  const Case cases[] = {
      {"identical trees",
       {"build", "old", "same", "-o", "p.bin"},
       0,
       "haldrun-pack: warning: the payload changes nothing\n"},
      {"a NEW with a file less and none changed",
       {"build", "old", "fewer", "-o", "p.bin"},
       0,
       "haldrun-pack: warning: 'README.TXT' is only in old; the payload cannot remove it\n"
       "haldrun-pack: warning: the payload changes nothing\n"},
      {"build -o a directory",
       {"build", "old", "new", "-o", "outdir"},
       1,
       "haldrun-pack: 'outdir' is a directory; name the payload file\n"},
      {"attach -o a directory",
       {"attach", HALDRUN_INSTALLER, "p.bin", "-o", "outdir/"},
       1,
       "haldrun-pack: 'outdir/' is a directory; name the payload file\n"},
      {"list without its FILE",
       {"list"},
       2,
       "haldrun-pack: list takes 1 argument, not 0 (try haldrun-pack list --help)\n"},
      {"verify with one of two",
       {"verify", "p.bin"},
       2,
       "haldrun-pack: verify takes 2 arguments, not 1 (try haldrun-pack verify --help)\n"},
  };
  for (const Case& c : cases) {
    Result r = pack(c.args);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // Both refusals must leave the directory as it was, neither replaced by a file nor written into.
  EXPECT_TRUE(fs::is_directory(path("outdir")));
  EXPECT_TRUE(fs::is_empty(path("outdir")));
}

TEST_F(PackCliTest, VersionNamesThePayloadFormatItWrites) {
  Result long_form = pack({"--version"});
  EXPECT_EQ(long_form.code, 0);
  EXPECT_EQ(long_form.err, "");
  // Searching backwards from position 0 can match only there, so this tests how the text starts.
  EXPECT_EQ(long_form.out.rfind("haldrun-pack ", 0), 0u) << long_form.out;
  EXPECT_NE(long_form.out.find("\npayload format: plain (data stream, command stream, 8-byte trailer)\n"),
            std::string::npos)
      << long_form.out;
  Result short_form = pack({"-V"});
  EXPECT_EQ(short_form.code, 0);
  EXPECT_EQ(short_form.out, long_form.out);
}

// DIR typed with slashes, the payload's names with backslashes: each path
// verify shows has the one separator.
TEST_F(PackCliTest, VerifyShowsEachPathWithOneSeparator) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  fs::create_directories(path("g1"));
  copy_old_to("g1/game");
  Result r = pack({"verify", "p.bin", "g1/game"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The directory typed as g1/game is shown in capitals and joined to the payload's name with
  // backslashes.
  EXPECT_NE(r.out.find("check  G1\\GAME\\DATA\\LEVEL1.DAT: the old version"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('/'), std::string::npos) << r.out;
}

TEST_F(PackCliTest, CommandLines) {
  // 2 means the arguments do not fit the command, as with a missing -o, an -o without its value or
  // an unknown option; 1 means they fit but the run failed, as with a file that is not there.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"build", "--help"}, 0},
      {{"attach", "--help"}, 0},
      {{"list", "--help"}, 0},
      {{"verify", "--help"}, 0},
      {{"build", "old"}, 2},
      {{"build", "a", "b"}, 2},
      {{"build", "a", "b", "-o"}, 2},
      {{"list"}, 2},
      {{"verify", "x"}, 2},
      {{"attach", "a", "b"}, 2},
      {{"attach", "-o", "x"}, 2},
      {{"attach", "a", "b", "c", "-o", "x"}, 2},
      {{"build", "a", "b", "-o", "x", "--bogus", "1"}, 2},
      {{"list", "missing.bin"}, 1},
      {{"build", "nothere", "nothere", "-o", "x"}, 1},
      // An empty FILE names no payload: the run must not take haldrun-pack's
      // own file, as the installer takes its own.
      {{"apply", "", "."}, 1},
      {{"verify", "", "."}, 1},
      {{"list", ""}, 1},
  };
  for (const auto& [args, code] : cases) {
    Result r = pack(args);
    EXPECT_EQ(r.code, code) << args[0] << " " << args.size() << ": " << r.err;
    if (code != 0) {
      // Whatever the failure, stderr holds exactly one line and it starts with the program's name;
      // help goes to stdout instead.
      EXPECT_EQ(r.err.rfind("haldrun-pack: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_NE(r.out.find("usage: haldrun-pack " + args[0]), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
