// The host layer: CP437 and UTF-8, and DOS paths on a POSIX disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/run/commands.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "host/error.h"
#include "host/dos_path.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

TEST(Cp437, TextsBecomeUtf8AndBack) {
  EXPECT_EQ(host::cp437_to_utf8("r\x82ussie \x85 \xC9\xCD\xBB\n"), "réussie à ╔═╗\n");
  EXPECT_EQ(host::cp437_to_utf8(std::string("\x01\x7F\xFF", 3)), "\x01\x7F\u00A0");
  for (int b = 0; b < 256; ++b) {
    std::string one(1, char(b));
    EXPECT_EQ(host::utf8_to_cp437(host::cp437_to_utf8(one)), one) << b;
  }
  EXPECT_EQ(host::utf8_to_cp437("€"), std::nullopt);
  EXPECT_EQ(host::utf8_to_cp437("\xC3"), std::nullopt);  // cut short
}

class DosPathTest : public EngineTest {};

TEST_F(DosPathTest, Translation) {
  std::filesystem::create_directories("AVELIN/Maps/old");
  write_file("AVELIN/Maps/Level1.dat", "x");
  write_file("AVELIN/Maps/LEVEL1.DAT", "y");
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\AVELIN\\", "AVELIN"},
      {"C:", "."},
      {"c:\\avelin\\MAPS\\level1.DAT", "AVELIN/Maps/LEVEL1.DAT"},  // first match in byte order
      {"C:\\AVELIN\\maps\\Level1.dat", "AVELIN/Maps/Level1.dat"},  // the exact spelling first
      {"C:\\AVELIN/MAPS//OLD\\", "AVELIN/Maps/old"},
      {"C:\\AVELIN\\NEW\\SUB\\F.DAT", "AVELIN/NEW/SUB/F.DAT"},  // missing: as spelled
      {"AVELIN\\MAPS", "AVELIN/Maps"},
      {"\\AVELIN", "AVELIN"},
      {"/TMP", "/tmp"},
      {"C:\\AVELIN\\\x82t\x82", "AVELIN/été"},
  };
  host::PathResolver remembering;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass takes remembered directories
    for (const Case& c : cases) {
      EXPECT_EQ(host::to_host_path(c.dos), c.host) << c.dos;
      EXPECT_EQ(remembering.to_host(c.dos), c.host) << c.dos << ", pass " << pass;
    }
  }
}

TEST_F(DosPathTest, ARememberedDirectoryDoesNotHideANewName) {
  host::PathResolver paths;
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/NEW/F.DAT");
  std::filesystem::create_directory("AVELIN/new");
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/new/F.DAT");  // found once it exists
  write_file("AVELIN/new/f.dat", "x");
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/new/f.dat");
}

// The entry a lookup hands on is the one under the spelling it chose; a
// name it did not look at, or found missing, hands on nothing.
TEST_F(DosPathTest, TheEntrySeenIsTheMatchedSpellings) {
  std::filesystem::create_directories("AVELIN/Maps");
  write_file("AVELIN/Maps/Level1.dat", "x");
  write_file("AVELIN/Maps/LEVEL1.DAT", "yy");
  write_file("AVELIN/0.$$$", "zzz");
  struct Case {
    std::string dos;
    std::string host;
    std::optional<uint64_t> size;  // of the entry seen
  };
  const Case cases[] = {
      {"C:\\AVELIN\\maps\\level1.DAT", "AVELIN/Maps/LEVEL1.DAT", 2},
      {"C:\\AVELIN\\Maps\\Level1.dat", "AVELIN/Maps/Level1.dat", 1},
      {"C:\\AVELIN\\0.$$$", "AVELIN/0.$$$", 3},
      {"C:\\AVELIN\\1.$$$", "AVELIN/1.$$$", std::nullopt},
      {"C:\\AVELIN\\MAPS\\NEW.DAT", "AVELIN/Maps/NEW.DAT", std::nullopt},
      {"C:\\AVELIN\\MAPS", "AVELIN/Maps", std::nullopt},  // remembered by the lookups above
  };
  host::PathResolver paths;
  for (const Case& c : cases) {
    std::optional<host::Entry> seen{host::Entry{}};
    EXPECT_EQ(paths.to_host(c.dos, seen), c.host) << c.dos;
    ASSERT_EQ(seen.has_value(), c.size.has_value()) << c.dos;
    if (seen) {
      EXPECT_EQ(seen->id.size, *c.size) << c.dos;
    }
    EXPECT_EQ(paths.to_host(c.dos), c.host) << c.dos;  // unasked, the same path
  }
}

// A failed call leaves what failed, on which path and why; calls that
// succeed after it leave it there.
TEST_F(DosPathTest, AFailedCallLeavesItsOperationErrorAndPath) {
  struct Case {
    const char* what;
    bool (*call)();
    host::Operation operation;
    int code;
    const char* path;
  };
  const Case cases[] = {
      {"open", [] { return bool(host::open_for_reading("MISSING.DAT")); }, host::Operation::Open, ENOENT,
       "MISSING.DAT"},
      {"open of a directory", [] { return bool(host::open_for_reading("AVELIN")); }, host::Operation::Open, EISDIR,
       "AVELIN"},
      {"remove", [] { return host::remove_file("AVELIN/NONE"); }, host::Operation::Remove, ENOENT, "AVELIN/NONE"},
      {"mkdir", [] { return host::make_directory("NO/SUCH") != host::MakeResult::Failed; },
       host::Operation::MakeDirectory, ENOENT, "NO/SUCH"},
      {"rename", [] { return host::rename_file("MISSING.DAT", "OTHER.DAT"); }, host::Operation::Rename, ENOENT,
       "OTHER.DAT"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_TRUE(host::path_id("AVELIN")) << "a call that succeeds";
    const host::Error& e = host::last_error();
    EXPECT_EQ(e.operation, c.operation) << c.what;
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(e.path, c.path) << c.what;
    EXPECT_EQ(e.reason(), std::strerror(c.code)) << c.what;
  }
}

// A file that shrinks under its mapping: the pages gone read as 0xFF, the
// pages left as they are, and the process lives on.
TEST_F(DosPathTest, AMappedFileThatShrinksReadsAsFFNeverKills) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  write_file("SHRINKS.DAT", std::string(3 * page, 'a'));
  host::File file = host::open_for_reading("SHRINKS.DAT");
  ASSERT_TRUE(file);
  host::MappedFile map = file.map(3 * page, true);
  ASSERT_TRUE(map);
  ASSERT_EQ(truncate("SHRINKS.DAT", off_t(page)), 0);
  EXPECT_EQ(map.data[0], 'a');
  EXPECT_EQ(map.data[page - 1], 'a');
  EXPECT_EQ(map.data[page], 0xFF);
  EXPECT_EQ(map.data[3 * page - 1], 0xFF);
  host::unmap(map);
}

// The old file is cut short by another process as its block starts: the
// run reads what is gone as 0xFF and ends at the target's stamp check.
TEST_F(DosPathTest, AnOldFileCutShortDuringItsBlockEndsAtTheStampCheck) {
  std::string old_exe(4 << 20, 'o'), new_exe = old_exe;
  new_exe[0] = 'n';
  write_file(game("GAME.EXE"), old_exe);
  PayloadWriter p;
  p.check_source("GAME.EXE", stamp_of(old_exe), stamp_of(new_exe));
  p.open_target("T.$$$", uint32_t(new_exe.size()));
  p.open_source("GAME.EXE");
  p.replace(bytes_of("n"));
  p.copy(new_exe.size() - 1);
  p.close_source();
  p.close_target(stamp_of(new_exe));
  p.install("T.$$$", "GAME.EXE");
  p.end();
  write_file("payload.bin", p.payload());
  struct CuttingIO : RecordingIO {
    void progress(std::string_view text) override {
      RecordingIO::progress(text);
      if (text.find("GAME.EXE ... ") != std::string_view::npos) {
        EXPECT_EQ(truncate("AVELIN/GAME.EXE", 100), 0);
      }
    }
  } io;
  EXPECT_EQ(execute_payload(io, "C:\\AVELIN\\", dir_ + "/payload.bin"), 255);
  EXPECT_EQ(io.err,
            "\x82"
            "chec du total de contr\x93le sur C:\\AVELIN\\T.$$$\n");
  EXPECT_EQ(read_file(game("GAME.EXE")).size(), 100u) << "the old file is left as the other process made it";
}

}  // namespace
}  // namespace haldrun::testing
