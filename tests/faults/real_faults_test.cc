// Faults of a real file system, no wrapper involved: a small tmpfs that is too
// small or fills up, a read-only destination, a destination removed while
// the run goes on, a final name that is a directory.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/run/commands.h"
#include "engine/common/texts.h"
#include "tests/engine/test_support.h"
#include "tests/faults/game_update.h"

namespace haldrun::testing {
namespace {

std::string temp_path_of(const std::string& name) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  return "C:\\AVELIN\\" + base.substr(0, base.find('.')) + ".$$$";
}

std::string checksum_error(const std::string& dos_path) {
  return std::string(texts::kChecksumFailed) + " " + dos_path + "\n";
}

// AVELIN/ is a tmpfs of its own, mounted for the test.
class TmpfsTest : public EngineTest {
 protected:
  void mount_destination(const std::string& size) {
    if (mount("tmpfs", "AVELIN", "tmpfs", 0, ("size=" + size).c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    mounted_ = true;
  }
  void remount_read_only() {
    ASSERT_EQ(mount(nullptr, "AVELIN", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  }
  uint64_t free_bytes() {
    struct statvfs vfs;
    EXPECT_EQ(statvfs("AVELIN", &vfs), 0);
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
  }
  void TearDown() override {
    if (mounted_) umount2((dir_ + "/AVELIN").c_str(), MNT_DETACH);
    EngineTest::TearDown();
  }

  bool mounted_ = false;
};

TEST_F(TmpfsTest, TooLittleSpaceIsMeasuredByTheRealStatvfs) {
  mount_destination("64k");
  if (IsSkipped()) return;
  write_file(game("AVELIN.EXE"), std::string(10000, 'x'));
  uint64_t free = free_bytes();
  for (uint64_t required : {free + 1, free + 1000000}) {
    PayloadWriter p;
    p.need_space(uint32_t(required));
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, std::string(texts::kNotEnoughSpace) + texts::kRequires + " " + std::to_string(required) + " " +
                         texts::kFound + " " + std::to_string(free) + "\n\n");
  }
  PayloadWriter exact;
  exact.need_space(uint32_t(free));
  exact.end();
  EXPECT_EQ(run(exact).exit_code, 0);
}

// The payload claims less space than it needs; the disk fills up inside a
// block, which ends at its close with the checksum error. Nothing is lost,
// and once the disk has room a second run finishes the update.
TEST_F(TmpfsTest, ADiskThatFillsUpLosesNothingAndARunWithRoomFinishesTheUpdate) {
  mount_destination("1m");
  if (IsSkipped()) return;
  GameUpdate update = make_game_update(11, 300 * 1000, 1);
  write_file("payload.bin", update.payload.payload());
  write_old_game(update, "AVELIN");
  Snapshot before = snapshot(".");
  RunResult r = run(update.payload);
  EXPECT_EQ(r.exit_code, 255);
  TreeCheck tree = check_tree(update, before, ".", "AVELIN");
  EXPECT_TRUE(tree.lost.empty()) << ::testing::PrintToString(tree.lost);
  size_t done = completed_paths(r.out).size();
  ASSERT_GT(done, 0u) << "the disk should fill up part way";
  ASSERT_LT(done, update.files.size());
  EXPECT_EQ(r.err, checksum_error(temp_path_of(update.files[done].name)));
  EXPECT_EQ(size_t(tree.updated), done);

  // Given room, a second run finishes what the first began.
  ASSERT_EQ(mount(nullptr, "AVELIN", nullptr, MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
  RunResult again = run(update.payload);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  tree = check_tree(update, before, ".", "AVELIN");
  EXPECT_TRUE(tree.lost.empty()) << ::testing::PrintToString(tree.lost);
  EXPECT_EQ(size_t(tree.updated), update.files.size());
  EXPECT_EQ(tree.leftovers, 0);
}

TEST_F(TmpfsTest, AReadOnlyDestinationStopsAtTheFirstTemporaryFile) {
  mount_destination("4m");
  if (IsSkipped()) return;
  GameUpdate update = make_game_update(12, 100 * 1000);
  write_file("payload.bin", update.payload.payload());
  write_old_game(update, "AVELIN");
  remount_read_only();
  Snapshot before = snapshot(".");
  RunResult r = run(update.payload);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't open " + temp_path_of(update.files[0].name) + "\n");
  EXPECT_EQ(snapshot("."), before);
}

// Removes the destination when the progress text shows trigger.
class RemovingIO : public RecordingIO {
 public:
  explicit RemovingIO(std::string trigger) : trigger_(std::move(trigger)) {}
  void progress(std::string_view text) override {
    RecordingIO::progress(text);
    if (!removed_ && text.find(trigger_) != std::string_view::npos) {
      std::filesystem::remove_all("AVELIN");
      removed_ = true;
    }
  }

 private:
  std::string trigger_;
  bool removed_ = false;
};

TEST_F(EngineTest, ADestinationRemovedDuringTheRunEndsItWithoutAFalseSuccess) {
  GameUpdate update = make_game_update(13, 100 * 1000);
  write_file("payload.bin", update.payload.payload());
  struct Case {
    size_t block;       // the block in whose progress text the directory goes
    std::string error;  // how the run then ends
  };
  const Case cases[] = {
      // An update's text comes with its target open: the file is written
      // into a directory that is gone, and cannot be read back.
      {1, checksum_error(temp_path_of(update.files[1].name))},
      // A created file's text comes before its target exists.
      {5, "couldn't open " + temp_path_of(update.files[5].name) + "\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("AVELIN");
    std::filesystem::create_directory("AVELIN");
    write_old_game(update, "AVELIN");
    RemovingIO io("AVELIN\\" + update.files[c.block].name + " ... ");
    int code = execute_payload(io, "C:\\AVELIN\\", dir_ + "/payload.bin");
    EXPECT_EQ(code, 255);
    EXPECT_EQ(io.err, c.error);
    EXPECT_EQ(completed_paths(io.out).size(), c.block) << io.out;
    EXPECT_FALSE(exists("AVELIN"));
  }
}

TEST_F(EngineTest, AFinalNameThatIsADirectoryIsReportedAndTheFileKept) {
  write_file(game("DATA/LEVELS.DAT"), "levels");
  PayloadWriter p;
  p.open_target("DATA.$$$", 3);
  p.add(bytes_of("new"));
  p.close_target(stamp_of("new"));
  p.install("DATA.$$$", "DATA");
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't install C:\\AVELIN\\DATA\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(game("DATA.$$$")), "new");
  EXPECT_EQ(read_file(game("DATA/LEVELS.DAT")), "levels");
}

}  // namespace
}  // namespace haldrun::testing
