// Power cuts at every point of a run. The run's file-system calls are
// recorded by the fault plan's wrapper; after each call, the states a power cut
// may leave are built (power_cut.h): every file must then be whole old,
// whole new, or absent where it is created, and from each distinct state a
// second run must finish the update. After the run has said it succeeded,
// nothing may be lost at all. Two updates: the demo add-on, and a tree of
// many small files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <unordered_set>

#include "engine/run/commands.h"
#include "engine/common/texts.h"
#include "tests/engine/test_support.h"
#include "tests/faults/fault_plan.h"
#include "tests/faults/game_update.h"
#include "tests/faults/power_cut.h"

namespace haldrun::testing {
namespace {

namespace fs = std::filesystem;

bool is_temporary(const std::string& path) {
  fs::path p(path);
  return p.parent_path() == "AVELIN" && p.extension() == ".$$$";
}

std::string final_path(const GameFile& f) { return host_name("AVELIN", f.name); }

struct Figures {
  size_t states = 0, distinct = 0, files_lost = 0, unfinished = 0, lost_after_success = 0;
};

class PowerCutTest : public EngineTest {
 protected:
  PowerCutTest() { prefer_tmpfs_ = true; }  // every state is run again

  // Builds the payload between two trees with haldrun-pack, and puts the
  // old one in run/AVELIN.
  void build_update(const std::string& old_dir, const std::string& new_dir) {
    std::string command =
        std::string(HALDRUN_PACK) + " build " + old_dir + " " + new_dir + " -o payload.bin >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    update_ = read_game_update(old_dir, new_dir);
    fs::create_directories("run");
    fs::copy(old_dir, "run/AVELIN", fs::copy_options::recursive);
  }

  RunResult run_in(const std::string& root) {
    EXPECT_EQ(chdir(root.c_str()), 0);
    RecordingIO io;
    int code = execute_payload(io, "C:\\AVELIN\\", dir_ + "/payload.bin");
    EXPECT_EQ(chdir(dir_.c_str()), 0);
    return {code, io.out, io.err, io.keys};
  }

  enum class Holds { Neither, Old, New };
  // What a file of the state holds at f's final name; the same bytes come
  // again in thousands of states, so each answer is kept.
  Holds holds(const PowerCutModel& model, const GameFile& f, const DiskEntry& e) {
    if (e.directory) return Holds::Neither;
    auto [known, fresh] = holds_.try_emplace({e.inode, e.length}, Holds::Neither);
    if (fresh) {
      std::string_view bytes = model.content(e);
      known->second = bytes == f.new_content                     ? Holds::New
                      : f.old_content && bytes == *f.old_content ? Holds::Old
                                                                 : Holds::Neither;
    }
    return known->second;
  }

  // Files in the state that hold neither version, or should not be there.
  size_t files_lost(const PowerCutModel& model, const DiskState& s, std::vector<std::string>& what) {
    size_t lost = 0;
    std::unordered_set<std::string> finals;
    for (const GameFile& f : update_.files) {
      std::string path = final_path(f);
      finals.insert(path);
      auto e = s.find(path);
      bool fine = e == s.end() ? !f.old_content : holds(model, f, e->second) != Holds::Neither;
      if (!fine) ++lost, what.push_back(path);
    }
    for (const auto& [path, e] : s)
      if (!model.initial().count(path) && !finals.count(path) && !e.directory && !is_temporary(path))
        ++lost, what.push_back(path + " should not exist");
    return lost;
  }

  bool finished(const PowerCutModel& model, const DiskState& s) {
    for (const GameFile& f : update_.files) {
      auto e = s.find(final_path(f));
      if (e == s.end() || holds(model, f, e->second) != Holds::New) return false;
    }
    for (const auto& [path, e] : s)
      if (is_temporary(path)) return false;
    return true;
  }

  // Temporaries count by their presence alone: a run never reads one.
  static std::string key_of(const DiskState& s) {
    std::string key;
    for (const auto& [path, e] : s) {
      key += path;
      key += e.directory          ? "/"
             : is_temporary(path) ? "~"
                                  : ":" + std::to_string(e.inode) + "." + std::to_string(e.length);
      key += '\n';
    }
    return key;
  }

  Figures explore() {
    Figures n;
    Snapshot before = snapshot("run");
    PowerCutModel model("run");
    record_calls([&](const FsCall& c) { model.record(c); });
    RunResult first = run_in("run");
    record_calls({});
    EXPECT_EQ(first.exit_code, 0) << first.err;

    std::unordered_set<std::string> seen;
    std::vector<DiskState> distinct;
    for (size_t cut = 0; cut <= model.calls(); ++cut) {
      for (DiskState& s : model.states_after(cut)) {
        ++n.states;
        std::vector<std::string> what;
        n.files_lost += files_lost(model, s, what);
        EXPECT_TRUE(what.empty()) << "after call " << cut << ": " << ::testing::PrintToString(what);
        if (cut == model.calls() && !finished(model, s)) ++n.lost_after_success;
        if (seen.insert(key_of(s)).second) distinct.push_back(std::move(s));
      }
    }
    n.distinct = distinct.size();
    const std::string already = texts::kAlreadyUpdated + std::string("\n");
    for (size_t i = 0; i < distinct.size(); ++i) {
      fs::remove_all("state");
      model.materialize(distinct[i], "state");
      bool was_finished = finished(model, distinct[i]);
      RunResult again = run_in("state");
      TreeCheck tree = check_tree(update_, before, "state", "AVELIN");
      bool ok = tree.lost.empty() && size_t(tree.updated) == update_.files.size() && tree.leftovers == 0 &&
                (again.exit_code == 0 || (was_finished && again.exit_code == 255 && again.err == already));
      if (!ok) ++n.unfinished;
      EXPECT_TRUE(ok) << "state " << i << ": exit " << again.exit_code << " " << again.err
                      << ::testing::PrintToString(tree.lost) << " " << tree.leftovers << " left over";
    }
    fs::remove_all("state");
    std::cout << n.states << " states explored after " << model.calls() << " calls, " << n.distinct
              << " distinct trees run again; " << n.files_lost << " files lost, " << n.unfinished
              << " trees a re-run could not finish, " << n.lost_after_success
              << " states after the reported success that are not the new version\n";
    return n;
  }

  void expect_nothing_lost(const Figures& n) {
    EXPECT_GT(n.distinct, 1u);
    EXPECT_EQ(n.files_lost, 0u);
    EXPECT_EQ(n.unfinished, 0u);
    EXPECT_EQ(n.lost_after_success, 0u);
  }

  GameUpdate update_;
  std::map<std::pair<int, size_t>, Holds> holds_;  // by inode and length: each inode is one file's
};

TEST_F(PowerCutTest, TheDemoAddOnSurvivesAPowerCutAnywhere) {
  ASSERT_EQ(std::system((std::string(AVELIN_GEN) + " gen >/dev/null").c_str()), 0);
  build_update("gen/old/AVELIN", "gen/new/AVELIN");
  expect_nothing_lost(explore());
}

// Many small files in a few directories, two of them new: most of the run
// is creates, renames and directory entries, the part a power cut hits.
TEST_F(PowerCutTest, ATreeOfManySmallFilesSurvivesAPowerCutAnywhere) {
  std::mt19937_64 rng(20261220);
  auto text = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = char('A' + rng() % 26);
    return s;
  };
  const char* dirs[] = {"", "DATA\\", "SONS\\", "TEXTES\\"};
  for (int i = 0; i < 48; ++i) {
    std::string name = std::string(dirs[i % 4]) + "F" + std::to_string(i) + ".DAT";
    std::string old_content = text(200 + rng() % 3000);
    write_file(host_name("old", name), old_content);
    std::string new_content = old_content;
    if (i % 4 != 3) new_content.replace(rng() % 100, 20, text(30));  // three in four change
    write_file(host_name("new", name), new_content);
  }
  for (int i = 0; i < 16; ++i)
    write_file(
        host_name("new", std::string(i % 2 ? "HALDRUN\\NIVEAUX\\" : "HALDRUN\\") + "N" + std::to_string(i) + ".DAT"),
        text(100 + rng() % 2000));
  build_update("old", "new");
  expect_nothing_lost(explore());
}

}  // namespace
}  // namespace haldrun::testing
