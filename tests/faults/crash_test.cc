// Kills haldrun-pack apply with SIGKILL at a few hundred points of a
// multi-file update and checks, after every kill, that each final name holds
// its whole old or its whole new version. The points are drawn by a seeded
// generator (HALDRUN_CRASH_SEED repeats a run) from the times at which the
// blocks ended in a measured full run, so that every block gets its share.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/engine/test_support.h"
#include "tests/faults/game_update.h"

namespace haldrun::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kKills = 200;

// One process of haldrun-pack apply with its standard output on a pipe.
class ApplyProcess {
 public:
  ApplyProcess() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(HALDRUN_PACK, HALDRUN_PACK, "apply", "payload.bin", "C:\\AVELIN", nullptr);
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~ApplyProcess() {
    if (pid_ > 0) finish();
    close(out_);
  }

  // Reads what has come, waiting at most timeout; false at the end.
  bool read_some(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, size_t(n));
    return true;
  }
  void kill_now() { kill(pid_, SIGKILL); }
  // The wait status, once the process is gone and its output read.
  int finish() {
    while (read_some(1000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

size_t completions(const std::string& progress) {
  size_t n = 0;
  for (size_t at = 0; (at = progress.find("completed\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

class CrashTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    write_file("payload.bin", update_.payload.payload());
    write_file("outside/NOTES.TXT", "not part of the game\n");
    write_old_game(update_, "AVELIN");
    before_ = snapshot(".");
  }

  void restore_old_game() {
    std::filesystem::remove_all("AVELIN");
    std::filesystem::create_directory("AVELIN");
    write_old_game(update_, "AVELIN");
  }

  // A full run, timed: when each block's "completed" came, measured from
  // the first byte of output.
  std::vector<double> timed_full_run() {
    restore_old_game();
    ApplyProcess p;
    while (p.text().empty() && p.read_some(1000)) {
    }
    auto start = Clock::now();
    std::vector<double> ends;
    while (p.read_some(1000))
      while (ends.size() < completions(p.text())) ends.push_back(Seconds(Clock::now() - start).count());
    int status = p.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.text();
    EXPECT_EQ(ends.size(), update_.files.size()) << p.text();
    EXPECT_EQ(size_t(check_tree(update_, before_, ".", "AVELIN").updated), update_.files.size());
    return ends;
  }

  GameUpdate update_ = make_game_update(1994, 2500 * 1000);
  Snapshot before_;
};

// A fixed seed by default, so that a failure names points that can be tried
// again; the moments still vary with the machine's speed.
uint64_t crash_seed() {
  if (const char* s = std::getenv("HALDRUN_CRASH_SEED")) return std::strtoull(s, nullptr, 10);
  return 3582809116u;
}

TEST_F(CrashTest, EveryKillLeavesEachFileWholeOldOrWholeNew) {
  // Block i runs between ends[i-1] and ends[i]; the slowest of three runs
  // gives the widest windows.
  std::vector<double> ends(update_.files.size(), 0.0);
  for (int i = 0; i < 3; ++i) {
    std::vector<double> run = timed_full_run();
    if (HasFailure()) return;
    for (size_t b = 0; b < ends.size(); ++b) ends[b] = std::max(ends[b], run[b]);
  }

  const uint64_t seed = crash_seed();
  std::cout << "crash test seed " << seed << " (HALDRUN_CRASH_SEED repeats it)\n";
  std::mt19937_64 rng(seed);
  std::vector<int> landed(update_.files.size() + 1, 0);  // by block, then "after the last"
  int kills = 0, lost = 0, leftovers = 0, finished = 0;
  while (kills < kKills && kills + finished < 3 * kKills) {
    // A block at random, then a moment at random within it.
    size_t block = rng() % ends.size();
    double from = block == 0 ? 0.0 : ends[block - 1];
    double delay = std::uniform_real_distribution<double>(from, ends[block])(rng);
    restore_old_game();
    ApplyProcess p;
    while (p.text().empty() && p.read_some(1000)) {
    }
    std::this_thread::sleep_for(Seconds(delay));
    p.kill_now();
    int status = p.finish();
    if (!WIFSIGNALED(status)) {
      ++finished;  // it ended before the kill
      continue;
    }
    ++kills;
    ++landed[completions(p.text())];
    TreeCheck tree = check_tree(update_, before_, ".", "AVELIN");
    lost += int(tree.lost.size());
    leftovers += tree.leftovers;
    EXPECT_TRUE(tree.lost.empty()) << "kill " << kills << " in block " << completions(p.text())
                                   << ": " << ::testing::PrintToString(tree.lost);
  }
  std::cout << "kills by block:";
  for (int n : landed) std::cout << " " << n;
  std::cout << "\n" << finished << " runs finished before their kill, " << leftovers
            << " temporary files left in all\n";
  std::cout << kills << " kills, " << lost << " files lost (seed " << seed << ")\n";
  EXPECT_EQ(kills, kKills);
}

}  // namespace
}  // namespace haldrun::testing
