#include "pack/self_check.h"

#include <algorithm>
#include <cerrno>  // the codes reason_text names
#include <cstdlib>

#include "engine/run/commands.h"
#include "engine/run/run_state.h"
#include "engine/run/silent_io.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "pack/interrupts.h"
#include "pack/pack_error.h"
#include "pack/space.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

// The errors of the scratch file system itself, which the run's texts do
// not name; an error such as ENOENT may be left from a lookup that went as
// planned, so it says nothing.
std::string reason_text(int err) {
  for (int known : {ENOSPC, EIO, EROFS, EACCES, EPERM, EMFILE, ENFILE, EFBIG, ENAMETOOLONG})
    if (err == known) return ": " + host::error_text(err);
#ifdef EDQUOT  // no quotas on Windows
  if (err == EDQUOT) return ": " + host::error_text(err);
#endif
  return "";
}

// Removes the scratch directory however the check ends, by a signal too.
struct ScratchDir {
  explicit ScratchDir(const std::string& parent)
      : undo("the self-check is cut short and its scratch copy removed", [&] {
          std::string pattern = parent + "/.haldrun-check.XXXXXX";
          if (!host::make_temporary_directory(pattern)) fail("cannot make a scratch directory in", parent);
          return pattern;
        }) {}
  ~ScratchDir() { host::remove_tree(undo.path()); }
  UndoOnInterrupt undo;
};

// The run reads only the files it updates from their old version, the
// other old files blocks are built from, and the ones OP_FIND_SOURCE names,
// so only those are copied.
std::vector<std::string> files_the_run_reads(const Plan& plan) {
  std::vector<std::string> files;
  for (const FileBlock& b : plan.blocks)
    if (b.reads_old()) files.push_back(b.relative);
  for (const FileBlock& b : plan.blocks)
    for (const std::string& source : b.sources)
      if (std::find(files.begin(), files.end(), source) == files.end()) files.push_back(source);
  for (const std::string& rel : plan.find)
    if (std::find(files.begin(), files.end(), rel) == files.end()) files.push_back(rel);
  return files;
}

// Makes each directory on the way to rel under root, never root itself nor
// anything above it: once a signal has removed the scratch directory, the
// work still going on cannot make it again.
bool make_parents(const std::string& root, const std::string& rel) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
    if (host::make_directory(root + "/" + rel.substr(0, slash)) == host::MakeResult::Failed) return false;
  return true;
}

void copy_what_the_run_reads(const Plan& plan, const std::string& old_dir, const std::string& game) {
  if (host::make_directory(game) == host::MakeResult::Failed)
    throw PackError("cannot make '" + game + "' for the check: " + host::last_error().reason());
  for (const std::string& rel : files_the_run_reads(plan)) {
    if (!make_parents(game, rel) || !host::copy_file(old_dir + "/" + rel, game + "/" + rel))
      throw PackError("cannot copy '" + old_dir + "/" + rel + "' for the check: " + host::last_error().reason());
  }
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string scratch_parent_for(const Plan& plan, const std::string& old_dir, uint64_t payload_bytes, uint64_t space,
                               const std::string& fallback) {
  constexpr uint64_t kBlock = 4096;  // each file's last block, at most
  uint64_t needed = whole_blocks(payload_bytes, kBlock) + space + 2 * kBlock;
  for (const std::string& rel : files_the_run_reads(plan)) {
    auto id = host::path_id(old_dir + "/" + rel);
    needed += whole_blocks(id ? id->size : 0, kBlock);
  }
  const char* tmpdir = std::getenv("TMPDIR");
  // A memory file system first: the check then costs no disk writes. The
  // two shared places keep a margin for whoever else writes there.
  std::vector<std::pair<std::string, uint64_t>> places = {
      {tmpdir ? tmpdir : "", needed + (needed >> 2)}, {"/dev/shm", needed + (needed >> 2)}, {fallback, needed}};
  for (const auto& [dir, room] : places) {
    if (dir.empty() || !host::can_write_in(dir)) continue;
    auto free = host::free_bytes(dir);
    if (free && *free >= room) return dir;
  }
  throw PackError("the self-check needs " + std::to_string(needed) + " bytes of scratch space, and neither $TMPDIR" +
                  (tmpdir ? " ('" + std::string(tmpdir) + "')" : std::string(" (unset)")) + ", /dev/shm nor '" +
                  fallback + "' has them free");
}

void self_check(const std::vector<uint8_t>& payload, const Plan& plan, const std::string& old_dir,
                const std::string& new_dir, const std::string& scratch_parent) {
  ScratchDir scratch(scratch_parent);
  std::string game = scratch.undo.path() + "/game";
  copy_what_the_run_reads(plan, old_dir, game);
  std::string payload_path = scratch.undo.path() + "/payload";
  write_scratch_file(payload_path, payload);
  auto destination = host::utf8_to_cp437(game);
  if (!destination) throw PackError("the scratch path '" + game + "' has no spelling in code page 437");
  SilentRunIO io;
  if (execute_payload(io, *destination + "\\", payload_path) != 0)
    throw PackError("self-check failed in " + scratch_parent + ": the payload stopped with \"" +
                    host::cp437_to_utf8(trimmed(io.errors)) + "\"" + reason_text(io.reason));
  for (const FileBlock& b : plan.blocks) {
    if (read_whole_file(game + "/" + b.relative) != read_whole_file(new_dir + "/" + b.relative))
      throw PackError("self-check failed: '" + b.relative + "' does not come out as in " + new_dir);
    if (host::path_id(game + "/" + host::cp437_to_utf8(b.temporary)))
      throw PackError("self-check failed: the temporary file of '" + b.relative + "' was left behind");
  }
}

}  // namespace haldrun::pack
