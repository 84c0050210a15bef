// One failing system call at a time, at every place of a multi-file update
// where that call happens: the run stops with the right text, or goes on
// where the failure does not matter, and never loses or half-writes a file;
// and once the fault is lifted, a second run finishes the update.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/common/texts.h"
#include "tests/engine/test_support.h"
#include "tests/faults/fault_plan.h"
#include "tests/faults/game_update.h"

namespace haldrun::testing {
namespace {

// threaded: every target claims a large length, and is written through a
// thread of its own; the others are written from the run's thread.
struct FaultCase {
  FaultPoint point;
  int err;
  bool threaded = false;
};
constexpr uint32_t kLargeClaim = 64 << 20;

// "write ENOSPC", wherever gtest shows a case's value.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << point_name(c.point) << " " << strerrorname_np(c.err) << (c.threaded ? " threaded" : "");
}

std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) {
  return point_name(info.param.point) + "_" + strerrorname_np(info.param.err) +
         (info.param.threaded ? "_threaded" : "");
}

std::string temp_of(const std::string& name) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  return base.substr(0, base.find('.')) + ".$$$";
}

bool stops_every_run(FaultPoint point) {
  return point == FaultPoint::Write || point == FaultPoint::Fsync || point == FaultPoint::Close ||
         point == FaultPoint::Rename;
}

class FaultInjectionTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    write_file("payload.bin", update_.payload.payload());
    write_old_game(update_, "AVELIN");
    before_ = snapshot(".");
  }
  void TearDown() override {
    disarm_faults();
    EngineTest::TearDown();
  }

  void restore_old_game() {
    std::filesystem::remove_all("AVELIN");
    std::filesystem::create_directory("AVELIN");
    write_old_game(update_, "AVELIN");
  }

  // Checks one run that met a fault; the block it stopped in is the one
  // after the last "completed".
  // Gives the number of files lost.
  size_t check_run(const RunResult& r, const std::string& label) {
    TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
    EXPECT_TRUE(tree.lost.empty()) << label << ": " << ::testing::PrintToString(tree.lost);
    check_outcome(r, label, tree);
    return tree.lost.size();
  }

  void check_outcome(const RunResult& r, const std::string& label, const TreeCheck& tree) {
    std::vector<std::string> done = completed_paths(r.out);
    for (size_t i = 0; i < done.size() && i < update_.files.size(); ++i) {
      const GameFile& f = update_.files[i];
      EXPECT_EQ(done[i], "C:\\AVELIN\\" + f.name) << label;
      EXPECT_EQ(read_file(host_name("AVELIN", f.name)), f.new_content) << label << ": " << f.name;
    }
    if (r.exit_code == 0) {
      EXPECT_EQ(size_t(tree.updated), update_.files.size()) << label;
      return;
    }
    ASSERT_EQ(r.exit_code, 255) << label;
    ASSERT_LT(done.size(), update_.files.size()) << label << ": " << r.err;
    const GameFile& stopped = update_.files[done.size()];
    std::string temp = "C:\\AVELIN\\" + temp_of(stopped.name);
    std::string checksum = std::string(texts::kChecksumFailed) + " " + temp + "\n";
    std::string install = "couldn't install C:\\AVELIN\\" + stopped.name + "\n";
    switch (GetParam().point) {
      case FaultPoint::Write:
      case FaultPoint::Fsync:
      case FaultPoint::Close: EXPECT_EQ(r.err, checksum) << label; break;
      case FaultPoint::Rename:
      case FaultPoint::Mkdir:
        EXPECT_EQ(r.err, install) << label;
        // Verified, and left under its temporary name.
        EXPECT_EQ(read_file(host_name("AVELIN", temp_of(stopped.name))), stopped.new_content) << label;
        break;
      case FaultPoint::Open:
      case FaultPoint::Read:
      case FaultPoint::Stat:
      case FaultPoint::FreeSpace:
        // Each place has its own text (an old file that cannot be read is
        // one that differs); whichever it is, the run says why it stopped.
        EXPECT_NE(r.err, "") << label;
        break;
      case FaultPoint::Map:  // a refused mapping is read instead, not a fault
      case FaultPoint::Count: break;
    }
  }

  // With the fault lifted, the same payload runs again and must finish the
  // update. Gives 1 if it could not.
  int run_again(bool first_run_finished, const std::string& label) {
    RunResult again = run_bytes(update_.payload.payload());
    TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
    bool already = again.exit_code == 255 && again.err == std::string(texts::kAlreadyUpdated) + "\n";
    bool finished = tree.lost.empty() && size_t(tree.updated) == update_.files.size() && tree.leftovers == 0 &&
                    (again.exit_code == 0 || (first_run_finished && already));
    EXPECT_TRUE(finished) << label << ", run again: exit " << again.exit_code << " " << again.err << tree.updated
                          << " new, " << tree.leftovers << " left over, lost " << ::testing::PrintToString(tree.lost);
    return finished ? 0 : 1;
  }

  GameUpdate update_ =
      make_game_update(6, 300 * 1000, std::nullopt, GetParam().threaded ? std::optional(kLargeClaim) : std::nullopt);
  Snapshot before_;
};

TEST_P(FaultInjectionTest, EveryCallOfItsKindFailedInTurnLosesNothing) {
  const FaultCase fault = GetParam();
  disarm_faults();
  RunResult clean = run_bytes(update_.payload.payload());
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  int calls = calls_seen(fault.point);
  ASSERT_GT(calls, 0);
  int stopped = 0, unfinished = 0;
  size_t lost = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    restore_old_game();
    arm_fault(fault.point, nth, fault.err);
    RunResult r = run_bytes(update_.payload.payload());
    EXPECT_TRUE(fault_fired()) << "call " << nth;
    disarm_faults();
    std::string label = point_name(fault.point) + " " + std::to_string(nth);
    lost += check_run(r, label);
    stopped += r.exit_code != 0;
    unfinished += run_again(r.exit_code == 0, label);
  }
  // Every write, fsync, close of a target and rename matters; most mkdirs
  // meet a directory that is already there, and a failed look or read may
  // be answered another way.
  if (stops_every_run(fault.point)) {
    EXPECT_EQ(stopped, calls);
  }
  std::cout << point_name(fault.point) << " " << strerrorname_np(fault.err) << ": " << calls << " faults injected, "
            << stopped << " runs stopped, " << lost << " files lost, " << unfinished
            << " trees that a run without the fault could not finish\n";
}

std::vector<FaultCase> all_cases() {
  std::vector<FaultCase> cases;
  for (FaultPoint point :
       {FaultPoint::Write, FaultPoint::Fsync, FaultPoint::Close, FaultPoint::Rename, FaultPoint::Mkdir,
        FaultPoint::Open, FaultPoint::Read, FaultPoint::Stat, FaultPoint::FreeSpace})
    for (int err : {ENOSPC, EIO, EACCES}) cases.push_back({point, err});
  for (FaultPoint point : {FaultPoint::Write, FaultPoint::Fsync, FaultPoint::Close, FaultPoint::Rename})
    cases.push_back({point, ENOSPC, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllPoints, FaultInjectionTest, ::testing::ValuesIn(all_cases()), case_name);

// A new subdirectory that cannot be made: the file it was for is reported,
// not passed off as installed.
TEST_F(EngineTest, AFailedMkdirShowsUpAsTheInstallThatCannotFollow) {
  PayloadWriter p;
  p.open_target("DEEP.$$$", 4);
  p.add(bytes_of("deep"));
  p.close_target(stamp_of("deep"));
  p.install("DEEP.$$$", "NEW\\DEEP.DAT");
  p.end();
  // Tried in order: C:, then C:\AVELIN\NEW (the lookup of the temporary
  // found C:\AVELIN, which is not tried).
  arm_fault(FaultPoint::Mkdir, 2, EACCES);
  RunResult r = run(p);
  disarm_faults();
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't install C:\\AVELIN\\NEW\\DEEP.DAT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(game("DEEP.$$$")), "deep");
  EXPECT_FALSE(exists(game("NEW")));
}

}  // namespace
}  // namespace haldrun::testing
