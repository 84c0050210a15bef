// The rules of the Windows host that POSIX does not have: attributes, the
// read-only file in the way, real drive letters, free space of the right
// volume, a file locked by another handle, and the run's lock. (A reparse
// point at a temporary name: tests/engine/files_test.cc.)
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/common/texts.h"
#include "host/dir_lock.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

const std::string kDone = std::string("completed\n") + texts::kKeyPrompt;

class WindowsHostTest : public EngineTest {
 protected:
  static PayloadWriter update(const std::string& name, const std::string& content) {
    PayloadWriter p;
    p.open_target("NEW.$$$", uint32_t(content.size()));
    p.add(bytes_of(content));
    p.close_target(stamp_of(content));
    p.install("NEW.$$$", name);
    p.end();
    return p;
  }
  static DWORD attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }
  // The names in AVELIN as the directory spells them.
  static std::vector<std::string> listing() {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\AVELIN\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }
};

TEST_F(WindowsHostTest, AReplacedFileKeepsItsAttributesAndSpellingReadOnlyIncluded) {
  const DWORD kCases[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE};
  for (DWORD kept : kCases) {
    write_file(game("Game.Exe"), "old program");
    ASSERT_TRUE(SetFileAttributesA(game("Game.Exe").c_str(), kept));
    RunResult r = run(update("GAME.EXE", "new program"));
    EXPECT_EQ(r.exit_code, 0) << kept << ": " << r.err;
    EXPECT_EQ(r.out, kDone) << kept;
    EXPECT_EQ(read_file(game("Game.Exe")), "new program") << kept;
    DWORD now = attributes(game("Game.Exe"));
    EXPECT_EQ(now & kept, kept) << std::hex << now << " after " << kept;
    EXPECT_EQ(listing(), std::vector<std::string>{"Game.Exe"}) << kept << ": no temporary, the spelling kept";
    SetFileAttributesA(game("Game.Exe").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(WindowsHostTest, ALockedFileIsCouldntInstallNeverCompleted) {
  write_file(game("GAME.DAT"), "old");
  HANDLE locked = CreateFileA(game("GAME.DAT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  RunResult r = run(update("GAME.DAT", "new"));
  CloseHandle(locked);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't install C:\\AVELIN\\GAME.DAT\n");
  EXPECT_EQ(r.out.find("completed"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(game("GAME.DAT")), "old");
}

// A file that is only open, with deletion shared (as the run holds an old
// file), is replaced as if it were closed.
TEST_F(WindowsHostTest, AFileOpenWithDeletionSharedIsReplaced) {
  write_file(game("GAME.DAT"), "old");
  HANDLE open = CreateFileA(game("GAME.DAT").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  RunResult r = run(update("GAME.DAT", "new"));
  CloseHandle(open);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(game("GAME.DAT")), "new");
  EXPECT_EQ(listing(), std::vector<std::string>{"GAME.DAT"}) << "the old file went with its handle";
}

// The destination's drive is a real drive, wherever the run starts; free
// space is asked of the volume that holds the path, not of the drive its
// first letter would name (a relative AVELIN\ is not drive A:).
TEST_F(WindowsHostTest, DriveLettersAreRealAndFreeSpaceAsksTheRightVolume) {
  write_file(game("A.DAT"), "aaaa");
  CreateDirectoryA("C:\\ELSEWHERE", nullptr);
  SetCurrentDirectoryA("C:\\ELSEWHERE");
  dir_ = "C:/ELSEWHERE";  // where run() leaves its payload
  PayloadWriter p;
  p.find_source("couldn't find files to patch", {"A.DAT"});
  p.need_space(1);
  p.end();
  struct Case {
    const char* destination;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {"C:\\AVELIN\\", 0, ""},
      {"c:\\avelin\\", 0, ""},
      {"C:\\ELSEWHERE\\AVELIN\\", 255, "couldn't find files to patch\n"},
      {"Q:\\AVELIN\\", 255, "couldn't find files to patch\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(p, c.destination);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.destination << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.destination;
  }
  PayloadWriter space;
  space.need_space(1);
  space.end();
  SetCurrentDirectoryA("C:\\");
  dir_ = "C:";
  for (const char* destination : {"AVELIN\\", "AVELIN\\NOT\\YET\\", "C:\\NOT\\YET\\"}) {
    RunResult r = run(space, destination);
    EXPECT_EQ(r.exit_code, 0) << destination << ": " << r.err;
  }
  RunResult missing_drive = run(space, "Q:\\AVELIN\\");
  EXPECT_EQ(missing_drive.exit_code, 255);
  EXPECT_EQ(missing_drive.err, "error in getfree\n");
}

TEST_F(WindowsHostTest, ADirectoryHeldByAnotherRunIsRefused) {
  write_file(game("GAME.DAT"), "old");
  {
    host::DirectoryLock other;
    ASSERT_EQ(other.take("C:\\AVELIN"), host::LockResult::Held);
    RunResult refused = run(update("GAME.DAT", "new"));
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_EQ(refused.err, "installation d\x82j\x85 en cours dans C:\\AVELIN\\\n");
    EXPECT_EQ(read_file(game("GAME.DAT")), "old");
  }
  RunResult after = run(update("GAME.DAT", "new"));
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(read_file(game("GAME.DAT")), "new");
}

}  // namespace
}  // namespace haldrun::testing
