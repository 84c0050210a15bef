// haldrun-pack against careless and hostile use: payloads that could stop
// halfway, outputs that must be whole or untouched, inputs that never end,
// writes that fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"
#include "engine/format/payload_writer.h"

namespace haldrun::pack::testing {
namespace {

namespace fs = std::filesystem;

size_t count_lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Entries of dir whose name starts with prefix.
size_t leftovers(const std::string& dir, const std::string& prefix) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind(prefix, 0) == 0;
  return n;
}

// An old version that is empty has the stamp of a missing file: the block
// must not need it, so a game without it comes out the same.
TEST_F(PackCliTest, AnEmptyOldFileIsWrittenWholeWhetherPresentOrMissing) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    write_file(path(std::string("old/GM/") + name), "aaaaa");
    write_file(path(std::string("new/GM/") + name), "bbbbb");
  }
  write_file(path("old/GM/D.TXT"), "");
  write_file(path("new/GM/D.TXT"), "now it holds something");
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  Result listed = pack({"list", "p.bin"});
  EXPECT_FALSE(contains(listed.out, "OP_OPEN_SOURCE \"GM\\D.TXT\"")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "files updated: 4\n")) << listed.out;
  EXPECT_TRUE(contains(listed.out, "files created: 0\n")) << listed.out;
  for (bool present : {true, false}) {
    fs::remove_all(path("game"));
    copy_old_to("game");
    if (!present) fs::remove(path("game/GM/D.TXT"));
    Result verified = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(verified.code, 0) << verified.out;
    EXPECT_EQ(contains(verified.out, "GM\\D.TXT: missing"), !present) << verified.out;
    Result applied = pack({"apply", "p.bin", "game"});
    EXPECT_EQ(applied.code, 0) << "D present: " << present << "\n" << applied.err;
    EXPECT_TRUE(trees_equal("game", "new")) << "D present: " << present;
  }
}

// A payload of an earlier builder reads the empty old version: verify
// tells that its run would stop although the installer's check passes.
TEST_F(PackCliTest, VerifyTellsWhenABlockReadsAMissingEmptyFile) {
  Bytes now = bytes_of("now it holds something");
  FileStamp new_stamp{uint32_t(now.size()), crc_extend(0, now.data(), now.size())};
  for (bool reads_old : {true, false}) {
    PayloadWriter p;
    p.find_source("couldn't find files to patch", {"GM\\A.TXT"});
    p.check_source("GM\\D.TXT", FileStamp{}, new_stamp);
    p.need_space(0);
    p.open_target("D.$$$", new_stamp.length);
    if (reads_old) p.open_source("GM\\D.TXT");
    p.add(now);
    if (reads_old) p.close_source();
    p.close_target(new_stamp);
    p.install("D.$$$", "GM\\D.TXT");
    p.end();
    write_file(path("p.bin"), p.payload());
    write_file(path("game/GM/A.TXT"), "aaaaa");
    Result r = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(r.code, reads_old ? 1 : 0) << r.out;
    EXPECT_TRUE(contains(r.out, "GM\\D.TXT: missing")) << r.out;
    EXPECT_EQ(contains(r.out,
                       "would start its writes and stop halfway: 'GAME\\GM\\D.TXT' is missing, "
                       "and a block reads it"),
              reads_old)
        << r.out;
  }
}

// A missing file has the stamp of an empty one: its check passes, counted as
// already new when its new version is empty and as old when its old version
// is. verify must reach the run's own verdict on what follows, which apply
// then shows: the game updated already, an update to finish, or a stop at
// the block that reads the missing file.
TEST_F(PackCliTest, VerifyCountsAMissingFileAsTheRunDoes) {
  enum class Block { None, WrittenWhole, ReadsIt };
  struct Case {
    const char* what;
    bool new_version_empty;  // else the old version is
    Block block;             // of GM\X.TXT
    int verify_code;
    std::string verify_says;
    int apply_code;
    std::string apply_says;  // on stderr when the run stops, else on stdout
  };
  const Case cases[] = {
      {"empty new version, no block", true, Block::None, 1,
       "stop before writing anything: 'GAME\\GM\\A.TXT' is already updated", 255, "fichier déjà mis à jour\n"},
      {"empty new version, written whole", true, Block::WrittenWhole, 0,
       "finish an interrupted update: 2 of 2 files already updated", 0, "creating X ... completed\n"},
      {"empty new version, its block reads it", true, Block::ReadsIt, 1,
       "start its writes and stop halfway: 'GAME\\GM\\X.TXT' is missing, and a block reads it", 255,
       "couldn't open GAME\\GM\\X.TXT\n"},
      {"empty old version, no block", false, Block::None, 0,
       "finish an interrupted update: 1 of 2 files already updated", 0, "déjà à jour GAME\\GM\\A.TXT ... completed\n"},
      {"empty old version, written whole", false, Block::WrittenWhole, 0,
       "finish an interrupted update: 1 of 2 files already updated", 0, "creating X ... completed\n"},
  };
  auto stamp_of = [](const Bytes& b) { return FileStamp{uint32_t(b.size()), crc_extend(0, b.data(), b.size())}; };
  const Bytes a_old = bytes_of("aaaaa"), a_new = bytes_of("bbbbb"), x_full = bytes_of("old or new, not empty");
  for (const Case& c : cases) {
    const Bytes x_new = c.new_version_empty ? Bytes{} : x_full;
    PayloadWriter p;
    p.find_source("couldn't find files to patch", {"GM\\A.TXT"});
    p.check_source("GM\\A.TXT", stamp_of(a_old), stamp_of(a_new));
    p.check_source("GM\\X.TXT", stamp_of(c.new_version_empty ? x_full : Bytes{}), stamp_of(x_new));
    p.need_space(0);
    p.open_target("0.$$$", uint32_t(a_new.size()));
    p.open_source("GM\\A.TXT");
    p.add(a_new);
    p.close_source();
    p.close_target(stamp_of(a_new));
    p.install("0.$$$", "GM\\A.TXT");
    if (c.block != Block::None) {
      if (c.block == Block::WrittenWhole) p.message("creating X ... ");
      p.open_target("0.$$$", uint32_t(x_new.size()));
      if (c.block == Block::ReadsIt) p.open_source("GM\\X.TXT");
      if (!x_new.empty()) p.add(x_new);
      if (c.block == Block::ReadsIt) p.close_source();
      p.close_target(stamp_of(x_new));
      p.install("0.$$$", "GM\\X.TXT");
    }
    p.end();
    write_file(path("p.bin"), p.payload());
    fs::remove_all(path("game"));
    write_file(path("game/GM/A.TXT"), a_new);  // interrupted after A; X is missing

    Result verified = pack({"verify", "p.bin", "game"});
    EXPECT_EQ(verified.code, c.verify_code) << c.what << "\n" << verified.out;
    EXPECT_TRUE(contains(verified.out, "GM\\X.TXT: missing")) << c.what << "\n" << verified.out;
    EXPECT_TRUE(contains(verified.out, "the installer would " + c.verify_says)) << c.what << "\n" << verified.out;
    Result applied = pack({"apply", "p.bin", "game"});
    EXPECT_EQ(applied.code, c.apply_code) << c.what << "\n" << applied.out << applied.err;
    EXPECT_TRUE(contains(c.apply_code == 0 ? applied.out : applied.err, c.apply_says)) << c.what << "\n"
                                                                                       << applied.out << applied.err;
    if (c.block == Block::WrittenWhole) {
      EXPECT_EQ(read_file(path("game/GM/X.TXT")), x_new) << c.what;
    }
  }
}

// A payload that looks for no file would install into any directory: build
// warns, and --find names files that must be there.
TEST_F(PackCliTest, APayloadThatOnlyCreatesStillChecksItsGame) {
  fs::create_directories(path("old"));
  write_file(path("new/HALDRUN/MAP.DAT"), "map");
  Result empty_old = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(empty_old.code, 0) << empty_old.err;
  EXPECT_TRUE(contains(empty_old.err, "warning: the payload looks for no file of the game")) << empty_old.err;

  write_file(path("old/GAME.EXE"), "program");
  write_file(path("old/DATA/LEVEL.DAT"), "level");
  write_file(path("new/DATA/LEVEL.DAT"), "level");  // unchanged; GAME.EXE only in old
  Result found = pack({"build", "old", "new", "-o", "p.bin", "--find", "GAME.EXE", "--find", "DATA\\LEVEL.DAT"});
  ASSERT_EQ(found.code, 0) << found.err;
  EXPECT_FALSE(contains(found.err, "looks for no file"));
  EXPECT_TRUE(contains(pack({"list", "p.bin"}).out,
                       "OP_FIND_SOURCE \"couldn't find files to patch\" "
                       "\"GAME.EXE\" \"DATA\\LEVEL.DAT\""));
  fs::create_directories(path("elsewhere"));
  Result wrong = pack({"apply", "p.bin", "elsewhere"});
  EXPECT_EQ(wrong.code, 255);
  EXPECT_EQ(wrong.err, "couldn't find files to patch\n");
  copy_old_to("game");
  EXPECT_EQ(pack({"apply", "p.bin", "game"}).code, 0);
  EXPECT_EQ(read_file(path("game/HALDRUN/MAP.DAT")), bytes_of("map"));

  const std::pair<std::vector<std::string>, int> refused[] = {
      {{"--find", "NOTHERE.EXE"}, 1},
      {{"--find", "DATA"}, 1},
      {{"--find", "A", "--find", "B", "--find", "C", "--find", "D"}, 2},
  };
  for (const auto& [extra, code] : refused) {
    std::vector<std::string> args = {"build", "old", "new", "-o", "q.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = pack(args);
    EXPECT_EQ(r.code, code) << extra[1] << ": " << r.err;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "--find")) << r.err;
    EXPECT_FALSE(fs::exists(path("q.bin")));
  }
}

// An output inside a tree would overwrite a file of the game, or be carried
// by the next build.
TEST_F(PackCliTest, AnOutputInsideATreeIsRefused) {
  make_trees();
  Bytes game = read_file(path("old/GAME.EXE"));
  for (const char* out : {"old/GAME.EXE", "new/p.bin", "new/DATA/../p.bin", "./old/DATA/p.bin"}) {
    for (const char* installer : {"", "--installer"}) {
      std::vector<std::string> args = {"build", "old", "new", "-o", out};
      if (*installer) args.insert(args.end(), {installer, HALDRUN_INSTALLER});
      Result r = pack(args);
      EXPECT_EQ(r.code, 1) << out;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_TRUE(contains(r.err, "lies inside")) << r.err;
    }
  }
  EXPECT_EQ(read_file(path("old/GAME.EXE")), game);
  EXPECT_FALSE(fs::exists(path("new/p.bin")));
  EXPECT_FALSE(fs::exists(path("old/DATA/p.bin")));
}

// A write that fails on a full disk leaves the file at -o as it was, and
// says why.
TEST_F(PackCliTest, AFailedWriteLeavesTheOutputAsItWas) {
  make_trees();
  write_file(path("new/HALDRUN/BIG.DAT"), random_bytes(300000, 5));
  if (!mount_tmpfs("full", "256k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // A program small enough for the tmpfs, with the installer's end marker.
  Bytes installer = bytes_of("#!/bin/sh\nexit 0\n");
  installer.insert(installer.end(), 8, 0xFF);
  write_file(path("full/setup"), installer);
  write_file(path("full/p.bin"), "an older payload");
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  const std::vector<std::string> writes[] = {
      {"build", "old", "new", "-o", "full/p.bin"},
      {"build", "old", "new", "-o", "full/setup", "--installer", "full/setup"},
      {"attach", "full/setup", "p.bin", "-o", "full/setup"},
  };
  for (const auto& args : writes) {
    Result r = pack(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
  }
  EXPECT_EQ(read_file(path("full/p.bin")), bytes_of("an older payload"));
  EXPECT_EQ(read_file(path("full/setup")), installer);
  EXPECT_EQ(leftovers(path("full"), "."), 0u);
}

// Bytes waiting in a fifo, drained by a thread of their own until stop is
// set, so a writer never fills it and blocks.
class FifoReader {
 public:
  explicit FifoReader(const std::string& fifo)
      : read_fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), keep_fd_(open(fifo.c_str(), O_WRONLY)) {
    thread_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        bool last = stop_;
        ssize_t n;
        while ((n = read(read_fd_, buf, sizeof buf)) > 0) bytes_.insert(bytes_.end(), buf, buf + n);
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) bytes();
    close(read_fd_);
  }
  // Everything written so far, once the writer is done.
  const Bytes& bytes() {
    stop_ = true;
    thread_.join();
    close(keep_fd_);
    return bytes_;
  }

 private:
  int read_fd_, keep_fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Bytes bytes_;
};

// A device or a fifo at -o (/dev/null, /dev/stdout) is written through: a
// file renamed over it would take the device's place in its directory.
TEST_F(PackCliTest, AnOutputOnAFifoIsWrittenThroughNeverReplaced) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> writes[] = {
      {"build", "old", "new", "-o", "fifo"},
      {"build", "old", "new", "-o", "fifo", "--installer", HALDRUN_INSTALLER},
      {"attach", HALDRUN_INSTALLER, "p.bin", "-o", "fifo"},
  };
  const char* expected[] = {"p.bin", "setup", "setup"};
  for (size_t i = 0; i < std::size(writes); ++i) {
    FifoReader reader(path("fifo"));
    Result r = pack(writes[i]);
    EXPECT_EQ(r.code, 0) << writes[i][0] << ": " << r.err;
    EXPECT_EQ(reader.bytes(), read_file(path(expected[i]))) << writes[i][0] << " " << writes[i].size();
    struct stat st;
    ASSERT_EQ(lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the fifo was replaced by " << writes[i][0];
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(leftovers(dir_, "."), 0u);
  // Onto standard output (a link as /dev/stdout is), the payload is all
  // that goes there; the summary takes stderr.
  fs::create_symlink("/proc/self/fd/1", path("to-stdout"));
  FifoReader reader(path("fifo"));
  Result r = pack({"build", "old", "new", "-o", "to-stdout"}, "fifo");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(reader.bytes(), read_file(path("p.bin")));
  EXPECT_TRUE(contains(r.err, "to-stdout: 2 files updated")) << r.err;
}

// An output named through a symbolic link replaces the file the link leads
// to and keeps the link: /dev/stdout is such a link. A link that leads
// nowhere is refused.
TEST_F(PackCliTest, AnOutputThroughALinkReplacesTheFileBehindIt) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  write_file(path("real.bin"), "an older payload");
  fs::create_symlink("real.bin", path("to-file"));
  fs::create_symlink("/proc/self/fd/1", path("to-stdout"));
  fs::create_symlink("nowhere", path("to-nothing"));
  struct Case {
    const char* link;
    const char* stdout_to;
    const char* written;  // nullptr: refused
  };
  const Case cases[] = {
      {"to-file", "", "real.bin"},
      {"to-stdout", "out.bin", "out.bin"},
      {"to-nothing", "", nullptr},
  };
  for (const Case& c : cases) {
    Result r = pack({"build", "old", "new", "-o", c.link}, c.stdout_to);
    EXPECT_EQ(r.code, c.written ? 0 : 1) << c.link << ": " << r.err;
    if (c.written) EXPECT_EQ(read_file(path(c.written)), read_file(path("p.bin"))) << c.link;
    else
      EXPECT_EQ(r.err,
                std::string("haldrun-pack: cannot follow the link '") + c.link + "': No such file or directory\n");
    EXPECT_TRUE(fs::is_symlink(path(c.link))) << c.link << " was replaced";
  }
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_EQ(leftovers(dir_, "."), 0u);
}

// SIGINT or SIGTERM during the self-check: the scratch copy goes, nothing is
// written, and stderr says what was stopped.
TEST_F(PackCliTest, ASignalDuringTheSelfCheckLeavesNoScratchCopy) {
  write_file(path("old/GAME.EXE"), "program");
  write_file(path("new/GAME.EXE"), "program");
  write_file(path("new/HALDRUN/BIG.DAT"), random_bytes(24 << 20, 6));
  fs::create_directories(path("scratch"));
  for (int sig : {SIGINT, SIGTERM}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TMPDIR", path("scratch").c_str(), 1);
      if (!freopen(path("err.txt").c_str(), "w", stderr)) _exit(126);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      execl(HALDRUN_PACK, "haldrun-pack", "build", "old", "new", "-o", "p.bin", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool seen = false;
    int status = 0;
    while (!seen && waitpid(child, &status, WNOHANG) == 0) {
      seen = leftovers(path("scratch"), ".haldrun-check.") > 0;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(seen) << "the build ended before its self-check was seen";
    kill(child, sig);
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    std::string err = text_of(path("err.txt"));
    EXPECT_EQ(err, std::string("haldrun-pack: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                       ": the self-check is cut short and its scratch copy removed\n");
    EXPECT_EQ(leftovers(path("scratch"), ""), 0u);
    EXPECT_FALSE(fs::exists(path("p.bin")));
    EXPECT_EQ(leftovers(dir_, "."), 0u);
  }
}

// The estimate counts all the check writes: a TMPDIR too small for them is
// passed over for the next place with room.
TEST_F(PackCliTest, TheSelfCheckMovesOnFromATmpdirWithoutRoom) {
  write_file(path("old/GAME.EXE"), "program");
  write_file(path("new/GAME.EXE"), "program");
  write_file(path("new/HALDRUN/BIG.DAT"), random_bytes(600000, 7));
  if (!mount_tmpfs("small", "1m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string command = "cd " + quote(dir_) + " && TMPDIR=" + quote(path("small")) + " " + quote(HALDRUN_PACK) +
                        " build old new -o p.bin >/dev/null 2>err.txt";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text_of(path("err.txt"));
  EXPECT_TRUE(fs::exists(path("p.bin")));
}

// What is not a regular file may never end; it is refused, not read.
TEST_F(PackCliTest, InputsThatAreNoRegularFileAreRefused) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  for (const char* input : {"/dev/zero", "pipe", "old"}) {
    const std::vector<std::string> commands[] = {{"list", input},
                                                 {"verify", input, "old"},
                                                 {"apply", input, "old"},
                                                 {"attach", HALDRUN_INSTALLER, input, "-o", "out"},
                                                 {"attach", input, "p.bin", "-o", "out"}};
    for (const auto& args : commands) {
      Result r = pack(args);
      EXPECT_EQ(r.code, 1) << args[0] << " " << input << ": " << r.err;
      EXPECT_EQ(r.err, "haldrun-pack: '" + std::string(input) + "' is not a regular file\n") << args[0];
    }
  }
  EXPECT_FALSE(fs::exists(path("out")));
}

// attach takes our bare installer only, or one whose payload --replace may
// take off.
TEST_F(PackCliTest, AttachKnowsTheInstallerByItsEnd) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  write_file(path("new/HALDRUN/MAP.DAT"), "another map");
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p2.bin"}).code, 0);
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p2.bin", "-o", "setup2"}).code, 0);
  struct Case {
    std::string installer;
    bool replace;
    const char* in_stderr;
  };
  const Case refused[] = {
      {"/bin/true", false, "is not haldrun-install"},
      {"/bin/true", true, "is not haldrun-install"},
      {"p.bin", false, "is a bare payload, not an installer"},
      {"setup", false, "already carries a payload; attach --replace takes it off first"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"attach", c.installer, "p2.bin", "-o", "out"};
    if (c.replace) args.push_back("--replace");
    Result r = pack(args);
    EXPECT_EQ(r.code, 1) << c.installer;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, c.in_stderr)) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("out")));
  // Payloads stacked by hand come off together.
  Bytes stacked = read_file(path("setup")), second = read_file(path("p.bin"));
  stacked.insert(stacked.end(), second.begin(), second.end());
  write_file(path("stacked"), stacked);
  ASSERT_EQ(pack({"attach", "stacked", "p2.bin", "-o", "unstacked", "--replace"}).code, 0);
  EXPECT_EQ(read_file(path("unstacked")), read_file(path("setup2")));
  Result replaced = pack({"attach", "setup", "p2.bin", "-o", "setup", "--replace"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(read_file(path("setup")), read_file(path("setup2")));
  EXPECT_TRUE(fs::status(path("setup")).permissions() ==
              (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
               fs::perms::others_exec));
}

// A DIR that exists as typed is that directory, though another differs from
// it only in case; the texts still show it in capitals.
TEST_F(PackCliTest, ADirectoryNamedExactlyIsTheOneUpdated) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  fs::create_directories(path("game"));
  fs::create_directories(path("GAME"));
  copy_old_to("game/AVELIN");
  copy_old_to("GAME/AVELIN");
  Result verified = pack({"verify", "p.bin", "game/AVELIN"});
  EXPECT_EQ(verified.code, 0) << verified.out;
  Result applied = pack({"apply", "p.bin", "game/AVELIN"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(contains(applied.out, "GAME/AVELIN\\GAME.EXE")) << applied.out;
  EXPECT_TRUE(trees_equal("game/AVELIN", "new"));
  EXPECT_TRUE(trees_equal("GAME/AVELIN", "old"));
  EXPECT_FALSE(fs::exists(path("GAME/AVELIN/HALDRUN")));
}

// The trees' file names reach the author's terminal as glyphs: a warning or
// an error can neither retitle nor colour it.
TEST_F(PackCliTest, ControlBytesInTheTreesNamesAreShownAsGlyphs) {
  make_trees();
  write_file(path("old/O\x1b]0;owned\aLD.TXT"), "only in old");
  Result warned = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(warned.code, 0) << warned.err;
  EXPECT_TRUE(contains(warned.err, "warning: 'O←]0;owned•LD.TXT' is only in old")) << warned.err;
  write_file(path("new/B\x1b[31m\nX.TXT"), "new");
  Result refused = pack({"build", "old", "new", "-o", "p.bin"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "'B←[31m◙X.TXT'")) << refused.err;
  for (const Result* r : {&warned, &refused}) {
    EXPECT_EQ(count_lines(r->err), 1u) << r->err;
    for (char c : r->err) EXPECT_TRUE(c == '\n' || uint8_t(c) >= 0x20) << r->err;
  }
}

// A failed write of standard output fails the command with one line.
TEST_F(PackCliTest, AFullStandardOutputIsAnError) {
  make_trees();
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  copy_old_to("game");
  const std::vector<std::string> commands[] = {
      {"list", "p.bin"}, {"verify", "p.bin", "game"}, {"--help"}, {"build", "--help"}};
  for (const auto& args : commands) {
    Result r = pack(args, "/dev/full");
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "haldrun-pack: cannot write to standard output: No space left on device\n") << args[0];
  }
}

// game/ holds the old tree, with game/DATA/ on a tmpfs of its own; false
// when the test may not mount.
class CrossFileSystemTest : public PackCliTest {
 protected:
  bool old_game_with_data_on_a_tmpfs(const std::string& size) {
    fs::create_directories(path("game"));
    if (!mount_tmpfs("game/DATA", size)) return false;
    fs::copy(path("old"), path("game"), fs::copy_options::recursive);
    return true;
  }
};

// DATA/ is another file system: no rename reaches it from the game's top,
// so the installer copies across.
TEST_F(CrossFileSystemTest, ASubdirectoryOnAnotherFileSystemIsInstalled) {
  make_trees();
  write_file(path("new/DATA/NEW.DAT"), random_bytes(3000, 8));
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  if (!old_game_with_data_on_a_tmpfs("1m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  fs::permissions(path("game/DATA/LEVEL1.DAT"), fs::perms(0640));
  Result applied = pack({"apply", "p.bin", "game"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(trees_equal("game", "new"));
  EXPECT_EQ(fs::status(path("game/DATA/LEVEL1.DAT")).permissions(), fs::perms(0640));
  EXPECT_EQ(leftovers(path("game"), "LEVEL1."), 0u);
  EXPECT_EQ(leftovers(path("game/DATA"), "."), 0u);
  EXPECT_EQ(pack({"verify", "p.bin", "game"}).code, 1);  // already updated
}

// A copy across that finds no room leaves the old file whole and no copy
// behind, and the run ends with the installer's own line.
TEST_F(CrossFileSystemTest, ACopyAcrossThatFailsKeepsTheOldFile) {
  make_trees();
  write_file(path("new/DATA/LEVEL1.DAT"), random_bytes(9000, 9));
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  if (!old_game_with_data_on_a_tmpfs("8k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  Result applied = pack({"apply", "p.bin", "game"});
  EXPECT_EQ(applied.code, 255);
  EXPECT_TRUE(contains(applied.err, "couldn't install GAME\\DATA\\LEVEL1.DAT")) << applied.err;
  EXPECT_EQ(read_file(path("game/DATA/LEVEL1.DAT")), read_file(path("old/DATA/LEVEL1.DAT")));
  EXPECT_EQ(leftovers(path("game/DATA"), "."), 0u);
}

}  // namespace
}  // namespace haldrun::pack::testing
