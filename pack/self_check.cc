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

// The run reads only the files it updates and the ones OP_FIND_SOURCE
// names (unchanged ones when nothing is updated), so only those are copied.
uint64_t copy_what_the_run_reads(const Plan& plan, const std::string& old_dir, const std::string& game) {
  std::vector<std::string> files;
  for (const FileBlock& b : plan.blocks)
    if (b.update) files.push_back(b.relative);
  for (size_t i = 0; i < plan.unchanged.size() && i < 3; ++i) files.push_back(plan.unchanged_relative[i]);
  uint64_t bytes = 0;
  fs::create_directories(game);
  for (const std::string& rel : files) {
    std::error_code err;
    fs::create_directories(fs::path(game + "/" + rel).parent_path(), err);
    if (!err) fs::copy_file(old_dir + "/" + rel, game + "/" + rel, err);
    if (err) throw PackError("cannot copy '" + old_dir + "/" + rel + "' for the check: " + err.message());
    bytes += fs::file_size(game + "/" + rel, err);
  }
  return bytes;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string scratch_parent_for(const Plan& plan, uint64_t space, const std::string& fallback) {
  uint64_t needed = space;
  for (const FileBlock& b : plan.blocks) needed += b.old_size;
  const char* tmpdir = std::getenv("TMPDIR");
  // A memory file system first: the check then costs no disk writes.
  for (std::string dir : {std::string(tmpdir ? tmpdir : ""), std::string("/dev/shm")}) {
    if (dir.empty() || access(dir.c_str(), W_OK) != 0) continue;
    auto free = host::free_bytes(dir);
    if (free && *free >= needed + (needed >> 2)) return dir;
  }
  return fallback;
}

void self_check(const std::vector<uint8_t>& payload, const Plan& plan, const std::string& old_dir,
                const std::string& new_dir, const std::string& scratch_parent) {
  ScratchDir scratch(scratch_parent);
  std::string game = scratch.path + "/game";
  copy_what_the_run_reads(plan, old_dir, game);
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
