// The source and target slots, the update line and the check at close.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <functional>

#include "engine/common/texts.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

class FilesTest : public EngineTest {};

TEST_F(FilesTest, SlotsRefuseTheWrongState) {
  struct Case {
    const char* what;
    std::function<void(PayloadWriter&)> commands;
    const char* error;
  };
  const Case cases[] = {
      {"target twice",
       [](auto& p) {
         p.open_target("A.$$$", 1);
         p.open_target("B.$$$", 2);
       },
       "target already open\n"},
      {"close target twice",
       [](auto& p) {
         p.open_target("A.$$$", 0);
         p.close_target({});
         p.close_target({});
       },
       "target not open\n"},
      {"source twice",
       [](auto& p) {
         p.open_source("OLD.BIN");
         p.open_source("OLD.BIN");
       },
       "source already open\n"},
      {"close source unopened", [](auto& p) { p.close_source(); }, "source not open\n"},
      {"missing source", [](auto& p) { p.open_source("NONE.BIN"); }, "couldn't open C:\\AVELIN\\NONE.BIN\n"},
      {"a directory as source", [](auto& p) { p.open_source("SUB"); }, "couldn't open C:\\AVELIN\\SUB\n"},
      {"a directory as target", [](auto& p) { p.open_target("SUB", 0); }, "couldn't open C:\\AVELIN\\SUB\n"},
  };
  write_file(game("OLD.BIN"), "old");
  std::filesystem::create_directory(game("SUB"));
  for (const Case& c : cases) {
    PayloadWriter p;
    c.commands(p);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 255) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
  }
}

TEST_F(FilesTest, UpdateLineShowsTheFullPathAsBuilt) {
  write_file(game("Old.Bin"), "old");
  PayloadWriter p;
  p.open_source("Old.Bin");
  p.close_source();
  p.end();
  RunResult r = run(p, "C:\\AVELIN\\");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "mise \x85 jour en cours C:\\AVELIN\\Old.Bin ... " + std::string(texts::kKeyPrompt));
}

TEST_F(FilesTest, CloseTargetChecksLengthAndCrc) {
  const std::string content = "new content";
  const FileStamp right = stamp_of(content);
  struct Case {
    const char* what;
    FileStamp expected;
    bool passes;
  };
  const Case cases[] = {
      {"right stamp", right, true},
      {"length alone differs", {right.length + 1, right.crc}, false},
      {"crc alone differs", {right.length, right.crc ^ 1}, false},
  };
  for (const Case& c : cases) {
    PayloadWriter p;
    p.open_target("NEW.$$$", 999);  // the u32 has no effect
    p.add(bytes_of(content));
    p.close_target(c.expected);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, c.passes ? 0 : 255) << c.what;
    EXPECT_EQ(r.err, c.passes ? ""
                              : "\x82"
                                "chec du total de contr\x93le sur C:\\AVELIN\\NEW.$$$\n")
        << c.what;
    EXPECT_EQ(read_file(game("NEW.$$$")), content) << "the checked file stays: " << c.what;
  }
}

TEST_F(FilesTest, EmptyTargetHasTheZeroStamp) {
  PayloadWriter p;
  p.open_target("EMPTY.$$$", 0);
  p.close_target({0, 0});
  p.end();
  EXPECT_EQ(run(p).exit_code, 0);
  EXPECT_TRUE(exists(game("EMPTY.$$$")));
}

// A target moved away while open: the check stamps what the path names
// when it closes, not the bytes that went into the file.
TEST_F(FilesTest, CheckReadsThePathWhenItNoLongerNamesTheTarget) {
  write_file(game("OTHER.DAT"), "other");
  struct Case {
    const char* what;
    const char* replacement;  // renamed onto the target's path, or nothing
    FileStamp expected;
    bool passes;
  };
  const Case cases[] = {
      {"vanished, zero stamp expected", nullptr, {0, 0}, true},
      {"vanished, written stamp expected", nullptr, stamp_of("written"), false},
      {"replaced, its stamp expected", "OTHER.DAT", stamp_of("other"), true},
      {"replaced, written stamp expected", "OTHER.DAT", stamp_of("written"), false},
  };
  for (const Case& c : cases) {
    write_file(game("OTHER.DAT"), "other");
    PayloadWriter p;
    p.open_target("T.$$$", 0);
    p.add(bytes_of("written"));
    p.install("T.$$$", "AWAY.DAT");  // the open target leaves its name
    if (c.replacement) p.install(c.replacement, "T.$$$");
    p.close_target(c.expected);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, c.passes ? 0 : 255) << c.what << ": " << r.err;
  }
}

// The file CHECK_SOURCE stamped is kept for OPEN_SOURCE only while the path
// still names it: one installed over it in between is the one read. Small
// files are read whole, larger ones mapped; both are kept.
TEST_F(FilesTest, SourceIsTheFileThePathNamesWhenItOpens) {
  for (size_t size : {size_t(5), size_t(300 << 10)}) {
    const std::string stamped(size, 'o'), installed(size, 'n');
    write_file(game("DATA.BIN"), stamped);
    RunResult r = run(install_over_a_stamped_source(stamped, installed));
    EXPECT_EQ(r.exit_code, 0) << size << " bytes: " << r.err;
    EXPECT_EQ(read_file(game("COPY.$$$")), installed) << size << " bytes";
  }
}

// A symbolic link, or on Windows a reparse point, to a file outside the
// game. wine 8 makes no reparse points (the call answers and makes
// nothing); tests/windows/demo_run.sh plants a host link there instead.
TEST_F(FilesTest, TargetNeverFollowsALinkInItsPlace) {
  write_file("outside.txt", "precious");
#ifdef _WIN32
  CreateSymbolicLinkA(game("EVIL.$$$").c_str(), "C:\\outside.txt", 0);
  DWORD link = GetFileAttributesA(game("EVIL.$$$").c_str());
  if (link == INVALID_FILE_ATTRIBUTES || !(link & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system made no reparse point";
#else
  ASSERT_EQ(symlink((dir_ + "/outside.txt").c_str(), game("EVIL.$$$").c_str()), 0);
#endif
  PayloadWriter p;
  p.open_target("EVIL.$$$", 0);
  p.add(bytes_of("overwritten"));
  p.close_target(stamp_of("overwritten"));
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't open C:\\AVELIN\\EVIL.$$$\n");
  EXPECT_EQ(read_file("outside.txt"), "precious");
}

}  // namespace
}  // namespace haldrun::testing
