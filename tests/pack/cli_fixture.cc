/*
 * Runs the tool through the shell, collects its exit status and both outputs, and builds the small
 * trees it works on. Each run moves to the test's directory first, so tests pass relative names
 * while the helpers resolve theirs with path(). The file contents use fixed seeds and sizes, and
 * tests quote lengths that follow from them. Mounts made along the way are recorded and undone at
 * tear-down.
 */
#include "cli_fixture.h"

#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace haldrun::pack::testing {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& arg) {
  std::string q = "'";
  // Within single quotes the shell expands nothing, so only a quote itself needs care: close,
  // escaped quote, reopen. it's becomes 'it'\''s'.
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void PackCliTest::TearDown() {
  // Last mounted goes first, so a mount made inside another is detached before its parent.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  ScratchTest::TearDown();
}

Result PackCliTest::pack(const std::vector<std::string>& args, const std::string& stdout_to) {
  std::string command = "cd " + quote(dir_) + " && " + quote(HALDRUN_PACK);
  for (const std::string& a : args) command += " " + quote(a);
  std::string out = stdout_to.empty() ? path("out.txt") : stdout_to;
  // When stdout_to points elsewhere nothing recreates out.txt, and without this the result would
  // carry the previous run's output.
  fs::remove(path("out.txt"));
  command += " >" + quote(out) + " 2>" + quote(path("err.txt")) + " </dev/null";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(path("out.txt")), text_of(path("err.txt"))};
}

void PackCliTest::make_trees() {
  Bytes game = random_bytes(30000, 1);
  write_file(path("old/GAME.EXE"), game);
  game[100] ^= 1;
  // The new file is 30040 bytes against 30000, lengths that the list test expects.
  game.insert(game.begin() + 5000, 40, 'x');
  write_file(path("new/GAME.EXE"), game);
  write_file(path("old/README.TXT"), "same in both\n");
  write_file(path("new/README.TXT"), "same in both\n");
  write_file(path("old/DATA/LEVEL1.DAT"), random_bytes(5000, 2));
  write_file(path("new/DATA/LEVEL1.DAT"), random_bytes(5000, 3));
  write_file(path("new/HALDRUN/MAP.DAT"), random_bytes(700, 4));
}

void PackCliTest::copy_old_to(const std::string& game) {
  fs::copy(path("old"), path(game), fs::copy_options::recursive);
}

bool PackCliTest::trees_equal(const std::string& a, const std::string& b) {
  // Walks b only: a file that exists just in a does not make the trees unequal.
  for (auto& e : fs::recursive_directory_iterator(path(b))) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), path(b)).string();
    if (read_file(path(a) + "/" + rel) != read_file(e.path().string())) return false;
  }
  return true;
}

bool PackCliTest::mount_tmpfs(const std::string& relative, const std::string& size) {
  fs::create_directories(path(relative));
  if (mount("tmpfs", path(relative).c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
  mounts_.push_back(path(relative));
  return true;
}

}  // namespace haldrun::pack::testing
