#include "pack/self_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "engine/commands.h"
#include "engine/run_state.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "pack/pack_error.h"
#include "pack/tree.h"

namespace haldrun::pack {

namespace {

namespace fs = std::filesystem;

class QuietIO : public RunIO {
 public:
  void progress(std::string_view) override {}
  void error(std::string_view text) override { errors += text; }
  void wait_key() override {}
  std::string errors;
};

// Removes the scratch directory however the check ends.
struct ScratchDir {
  explicit ScratchDir(const std::string& parent) {
    std::string pattern = parent + "/.haldrun-check.XXXXXX";
    if (!mkdtemp(pattern.data())) throw PackError("cannot make a scratch directory in '" + parent + "': " +
                                                  host::error_text(errno));
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

void copy_tree(const std::string& from, const std::string& to) {
  std::error_code err;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, err);
  if (err) throw PackError("cannot copy '" + from + "' for the check: " + err.message());
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void self_check(const std::vector<uint8_t>& payload, const Plan& plan, const std::string& old_dir,
                const std::string& new_dir, const std::string& scratch_parent) {
  ScratchDir scratch(scratch_parent);
  std::string game = scratch.path + "/game";
  copy_tree(old_dir, game);
  std::string payload_path = scratch.path + "/payload";
  write_whole_file(payload_path, payload);
  auto destination = host::utf8_to_cp437(game);
  if (!destination) throw PackError("the scratch path '" + game + "' has no spelling in code page 437");
  QuietIO io;
  if (execute_payload(io, *destination + "\\", payload_path) != 0)
    throw PackError("self-check failed: the payload stopped with \"" + host::cp437_to_utf8(trimmed(io.errors)) +
                    "\"");
  for (const FileBlock& b : plan.blocks) {
    if (read_whole_file(game + "/" + b.relative) != read_whole_file(new_dir + "/" + b.relative))
      throw PackError("self-check failed: '" + b.relative + "' does not come out as in " + new_dir);
    std::error_code ignored;
    if (fs::exists(game + "/" + host::cp437_to_utf8(b.temporary), ignored))
      throw PackError("self-check failed: the temporary file of '" + b.relative + "' was left behind");
  }
}

}  // namespace haldrun::pack
