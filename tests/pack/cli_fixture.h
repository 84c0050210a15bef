// haldrun-pack run as a real process from a test's own directory, on small
// trees made for each test.
#pragma once

#include <string>
#include <vector>

#include "pack_test_support.h"

namespace haldrun::pack::testing {

struct Result {
  int code;  // the exit status, or -1 when a signal ended it
  std::string out, err;
};

std::string text_of(const std::string& path);
std::string quote(const std::string& arg);

class PackCliTest : public ScratchTest {
 protected:
  void TearDown() override;

  // Runs haldrun-pack in the test's directory; standard output goes to
  // stdout_to (a path under it, or any path such as /dev/full).
  Result pack(const std::vector<std::string>& args, const std::string& stdout_to = "");

  // old/ and new/ with an update, an unchanged file, a file in a new
  // subdirectory and a file in an existing one.
  void make_trees();
  void copy_old_to(const std::string& game);
  // Whether every file of b is in a with the same bytes.
  bool trees_equal(const std::string& a, const std::string& b);

  // A small tmpfs of its own at relative (made if missing), unmounted at the
  // end; false when this host does not let the test mount.
  bool mount_tmpfs(const std::string& relative, const std::string& size);

 private:
  std::vector<std::string> mounts_;
};

}  // namespace haldrun::pack::testing
