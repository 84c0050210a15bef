// Kills haldrun-pack apply with SIGKILL at a few hundred points of a
// multi-file update and checks, after every kill, that each final name holds
// its whole old or its whole new version. Two updates: the ten-file one of
// game_update.cc, and the demo's (avelin-gen's two trees, the payload made by
// haldrun-pack build).
//
// The points are drawn by a seeded generator (HALDRUN_CRASH_SEED repeats a
// run): a block, then a moment inside it, as a share of how long that block
// took in measured full runs. The kill comes that long after the process has
// written the "completed" of the block before, so that a machine that has
// become faster or slower since the measure still kills in or near the
// chosen block; a run that ends before its kill must have installed every
// file, and when too many do the blocks are measured again.
//
// After every kill the same payload runs again, through haldrun-pack apply
// and once through the installer on a pseudo-terminal, and must finish the
// update: the new version byte for byte, no temporary left, a success; or
// "already updated" when the kill came after the last install.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine/common/texts.h"
#include "host/cp437.h"
#include "tests/engine/test_support.h"
#include "tests/faults/game_update.h"

namespace haldrun::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kKills = 200;
// Runs to try at most for the kills: only a run that ends before its kill
// is not one, and that needs the last block to be drawn.
constexpr int kMaxRuns = 5 * kKills;

// A child process with its standard output and standard error on pipes.
class Process {
 public:
  explicit Process(std::vector<std::string> argv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill_now();
      finish();
    }
    close(out_);
    close(err_);
  }

  // Reads what has come, waiting at most timeout; false once standard
  // output is at its end.
  bool read_some(int timeout_ms) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, err_open_ ? 2 : 1, timeout_ms) <= 0) return true;
    char buf[4096];
    if (err_open_ && p[1].revents) {
      ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0) err_open_ = false;
      else err_text_.append(buf, size_t(n));
    }
    if (p[0].revents) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, size_t(n));
    }
    return true;
  }
  void kill_now() { kill(pid_, SIGKILL); }
  // The wait status, once the process is gone and its output read.
  int finish() {
    while (read_some(1000)) {}
    while (err_open_) read_some(1000);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& text() const { return text_; }
  const std::string& error_text() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool err_open_ = true;
  std::string text_, err_text_;
};

// haldrun-pack apply payload.bin C:\AVELIN, in the test's directory.
class ApplyProcess : public Process {
 public:
  ApplyProcess() : Process({HALDRUN_PACK, "apply", "payload.bin", "C:\\AVELIN"}) {}
};

// The installer with the payload attached, made once per test.
const char kInstaller[] = "INSTALLE";

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

size_t completions(const std::string& progress) {
  size_t n = 0;
  for (size_t at = 0; (at = progress.find("completed\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

// A fixed seed by default, so that a failure names points that can be tried
// again; the moments still vary with the machine's speed.
uint64_t crash_seed() {
  if (const char* s = std::getenv("HALDRUN_CRASH_SEED")) return std::strtoull(s, nullptr, 10);
  return 3582809116u;
}

// The test's directory holds payload.bin, outside/NOTES.TXT and the game in
// AVELIN/; a fixture writes them and takes before_.
class CrashTestBase : public EngineTest {
 protected:
  // Makes AVELIN/ the old game again after a run that lost nothing.
  virtual void restore_old_game() = 0;

  void restore_whole_game() {
    std::filesystem::remove_all("AVELIN");
    std::filesystem::create_directory("AVELIN");
    write_old_game(update_, "AVELIN");
  }

  size_t blocks() const { return update_.files.size(); }

  // A full run, timed: how long each block took, from the first byte of
  // output to the first "completed", then from one "completed" to the next.
  std::vector<double> timed_full_run() {
    restore_old_game();
    ApplyProcess p;
    while (p.text().empty() && p.read_some(1000)) {}
    auto start = Clock::now();
    std::vector<double> ends;
    while (p.read_some(1000))
      while (ends.size() < completions(p.text())) ends.push_back(Seconds(Clock::now() - start).count());
    int status = p.finish();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << p.text() << p.error_text();
    EXPECT_EQ(ends.size(), blocks()) << p.text() << p.error_text();
    TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
    EXPECT_TRUE(tree.lost.empty()) << ::testing::PrintToString(tree.lost);
    EXPECT_EQ(size_t(tree.updated), blocks());
    std::vector<double> spans(blocks(), 0.0);
    for (size_t b = 0; b < ends.size() && b < spans.size(); ++b) spans[b] = ends[b] - (b ? ends[b - 1] : 0.0);
    return spans;
  }

  // The slowest of three full runs for each block: the widest windows.
  std::vector<double> measure_blocks() {
    std::vector<double> spans(blocks(), 0.0);
    for (int i = 0; i < 3; ++i) {
      std::vector<double> run = timed_full_run();
      for (size_t b = 0; b < spans.size(); ++b) spans[b] = std::max(spans[b], run[b]);
    }
    return spans;
  }

  // Before the snapshot of the test's directory is taken.
  void attach_installer() {
    std::string attach = std::string(HALDRUN_PACK) + " attach " + HALDRUN_INSTALLER + " payload.bin -o " + kInstaller;
    ASSERT_EQ(std::system(attach.c_str()), 0) << attach;
  }

  bool tree_is_new(const TreeCheck& tree) const {
    return tree.lost.empty() && size_t(tree.updated) == blocks() && tree.leftovers == 0;
  }

  // The installer on an 80 x 25 pseudo-terminal: "1", Enter on the offered
  // C:\AVELIN, and a key after the run. Its exit status.
  int run_installer_on_terminal() {
    PtySession session({dir_ + "/" + kInstaller}, 25, 80, dir_);
    auto shows = [](std::string_view text) {
      return [text](const TerminalEmulator& s) {
        for (int row = 0; row < s.rows(); ++row)
          if (s.row(row).find(text) != std::string::npos) return true;
        return false;
      };
    };
    EXPECT_TRUE(session.wait_until(shows("1. Installer HALDRUN"))) << session.screen().dump();
    session.send("1");
    EXPECT_TRUE(session.wait_until(shows("C:\\AVELIN"))) << session.screen().dump();
    session.send("\r");
    EXPECT_TRUE(session.wait_until(shows("Appuyer sur une touche pour continuer"))) << session.screen().dump();
    session.send(" ");
    return session.wait_exit();
  }

  // Runs the payload again on what a kill left: it must finish the update.
  // True if it did.
  bool run_again(bool was_new, bool on_terminal, const std::string& label) {
    int status;
    std::string output;
    bool ended_well;
    if (on_terminal) {
      status = run_installer_on_terminal();
      ended_well = exited_with(status, 1);
      EXPECT_TRUE(ended_well) << label << ": the installer ended with " << describe(status);
    } else {
      ApplyProcess p;
      status = p.finish();
      output = p.text() + p.error_text();
      bool already = exited_with(status, 255) && p.error_text() == host::cp437_to_utf8(texts::kAlreadyUpdated) + "\n";
      ended_well = exited_with(status, 0) || (was_new && already);
      EXPECT_TRUE(ended_well) << label << ": the run again ended with " << describe(status) << "\n" << output;
      if (already) ++rerun_already_;
    }
    TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
    EXPECT_TRUE(tree_is_new(tree)) << label << ", run again: " << tree.updated << " of " << blocks() << " new, "
                                   << tree.leftovers << " left over, lost " << ::testing::PrintToString(tree.lost)
                                   << "\n"
                                   << output;
    return tree_is_new(tree) && ended_well;
  }

  void kill_at_seeded_points() {
    ASSERT_GT(blocks(), 0u);
    std::vector<double> spans = measure_blocks();
    if (HasFailure()) return;

    const uint64_t seed = crash_seed();
    std::cout << "crash test seed " << seed << " (HALDRUN_CRASH_SEED repeats it)\n";
    std::mt19937_64 rng(seed);
    std::vector<int> landed(blocks() + 1, 0);  // by block, then "after the last"
    int runs = 0, kills = 0, lost = 0, leftovers = 0, finished = 0, measures = 1, unfinished = 0, on_terminal = 0;
    int kills_since_measure = 0, finished_since_measure = 0;
    while (kills < kKills && runs < kMaxRuns && !HasFatalFailure()) {
      ++runs;
      // A block at random, then a moment at random within it.
      size_t block = rng() % blocks();
      double delay = std::uniform_real_distribution<double>(0.0, spans[block])(rng);
      restore_old_game();
      ApplyProcess p;
      // The block starts with the first output, or when the one before it
      // has written its "completed".
      while ((block == 0 ? p.text().empty() : completions(p.text()) < block) && p.read_some(1000)) {}
      std::this_thread::sleep_for(Seconds(delay));
      p.kill_now();
      int status = p.finish();
      TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
      lost += int(tree.lost.size());
      leftovers += tree.leftovers;
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        // It ended before the kill, and must then have done all its work.
        ++finished;
        EXPECT_TRUE(exited_with(status, 0))
            << "run " << runs << " ended before its kill with " << describe(status) << "\n"
            << p.text() << p.error_text();
        EXPECT_TRUE(tree.lost.empty()) << "run " << runs
                                       << " ended before its kill: " << ::testing::PrintToString(tree.lost);
        EXPECT_EQ(size_t(tree.updated), blocks()) << "run " << runs << " ended before its kill";
        // The machine has become faster than measured: measure again.
        if (++finished_since_measure >= 10 && 4 * finished_since_measure > kills_since_measure) {
          spans = measure_blocks();
          ++measures;
          finished_since_measure = kills_since_measure = 0;
        }
      } else {
        ++kills;
        ++kills_since_measure;
        size_t done = std::min(completions(p.text()), blocks());
        ++landed[done];
        EXPECT_TRUE(tree.lost.empty()) << "kill " << kills << " in block " << done << ": "
                                       << ::testing::PrintToString(tree.lost);
        // Once through the installer, on a kill that left work to do.
        bool terminal = on_terminal == 0 && tree.lost.empty() && !tree_is_new(tree);
        on_terminal += terminal;
        if (tree.lost.empty() && !run_again(tree_is_new(tree), terminal,
                                            "kill " + std::to_string(kills) + " in block " + std::to_string(done)))
          ++unfinished;
      }
      if (!tree.lost.empty()) restore_whole_game();
    }
    std::cout << "kills by block:";
    for (int n : landed) std::cout << " " << n;
    std::cout << "\n"
              << finished << " runs finished before their kill, " << leftovers
              << " temporary files left in all, blocks measured " << measures << " times\n";
    std::cout << "run again after each kill: " << kills - rerun_already_ - unfinished << " finished the update ("
              << on_terminal << " through the installer on a pseudo-terminal), " << rerun_already_
              << " found it already updated\n";
    std::cout << kills << " kills, " << lost << " files lost, " << unfinished
              << " trees that a re-run could not finish (seed " << seed << ")\n";
    EXPECT_EQ(on_terminal, 1);
    EXPECT_EQ(kills, kKills) << "in " << runs << " runs, " << finished << " of them finished before their kill";
  }

  GameUpdate update_;
  Snapshot before_;
  int rerun_already_ = 0;
};

// The ten-file update of game_update.cc, about 8.5 MB.
class CrashTest : public CrashTestBase {
 protected:
  void SetUp() override {
    CrashTestBase::SetUp();
    // Every target claims to be large, so kills also meet its writer thread.
    update_ = make_game_update(1994, 2500 * 1000, std::nullopt, 64 << 20);
    write_file("payload.bin", update_.payload.payload());
    write_file("outside/NOTES.TXT", "not part of the game\n");
    write_old_game(update_, "AVELIN");
    attach_installer();
    before_ = snapshot(".");
  }
  void restore_old_game() override { restore_whole_game(); }
};

TEST_F(CrashTest, EveryKillLeavesEachFileWholeOldOrWholeNew) { kill_at_seeded_points(); }

// The demo add-on: avelin-gen writes the old and the new AVELIN, haldrun-pack
// build makes the payload between them, and the trees are then held in
// memory only.
class DemoCrashTest : public CrashTestBase {
 protected:
  void SetUp() override {
    CrashTestBase::SetUp();
    for (std::vector<std::string> command :
         {std::vector<std::string>{AVELIN_GEN, "gen"},
          {HALDRUN_PACK, "build", "gen/old/AVELIN", "gen/new/AVELIN", "-o", "payload.bin"}}) {
      Process tool(command);
      int status = tool.finish();
      ASSERT_TRUE(exited_with(status, 0)) << command[0] << ": " << describe(status) << "\n"
                                          << tool.text() << tool.error_text();
    }
    update_ = read_game_update("gen/old/AVELIN", "gen/new/AVELIN");
    std::filesystem::remove_all("gen");
    size_t updated = size_t(std::count_if(update_.files.begin(), update_.files.end(),
                                          [](const GameFile& f) { return f.old_content.has_value(); }));
    std::cout << "demo add-on: " << updated << " files updated, " << update_.files.size() - updated << " created, "
              << update_.untouched.size() << " unchanged\n";
    ASSERT_GT(updated, 0u);
    ASSERT_GT(update_.files.size(), updated);
    write_file("outside/NOTES.TXT", "not part of the game\n");
    write_old_game(update_, "AVELIN");
    attach_installer();
    before_ = snapshot(".");
  }
  // Only the updated files are written again; created files and
  // directories and the temporaries go.
  void restore_old_game() override { reset_old_game(update_, before_, ".", "AVELIN"); }
};

TEST_F(DemoCrashTest, EveryKillLeavesEachFileWholeOldOrWholeNew) { kill_at_seeded_points(); }

}  // namespace
}  // namespace haldrun::testing
