// A multi-file update of a small game directory, made for the fault tests:
// the old files, the new ones, the payload between them, and the check that
// a directory holds nothing but whole old or whole new versions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/format/payload_writer.h"

namespace haldrun::testing {

struct GameFile {
  std::string name;                        // under the DestinationDir, as the payload spells it
  std::optional<std::string> old_content;  // none for a created file
  std::string new_content;
};

struct GameUpdate {
  std::vector<GameFile> files;                   // in block order (read from trees: updated, then created, by name)
  std::map<std::string, std::string> untouched;  // name -> content, never written
  PayloadWriter payload;                         // empty for an update read from trees
};

// Four updated files (copies, moves, replacements and insertions of the old
// bytes) and six created ones, some in a new two-level subdirectory. The
// largest file has about largest_file bytes. Its OP_NEED_SPACE asks for the
// sum of the new files' lengths, or for claimed_space when given. Each
// OP_OPEN_TARGET says the file's length (0 for an updated file), or
// claimed_length when given: a claim of a large file has the run write it
// through a thread of its own, whatever its true length, which the close
// checks.
GameUpdate make_game_update(uint64_t seed, size_t largest_file, std::optional<uint32_t> claimed_space = std::nullopt,
                            std::optional<uint32_t> claimed_length = std::nullopt);

// The update that turns the tree old_dir into new_dir, as haldrun-pack build
// sees it: a file of new_dir that old_dir lacks or holds otherwise is a
// GameFile; one that both hold alike, or that only old_dir holds, is
// untouched. Its payload is built apart (haldrun-pack build).
GameUpdate read_game_update(const std::string& old_dir, const std::string& new_dir);

// The host path of a DOS name relative to a directory: "A\B" -> "dir/A/B".
std::string host_name(const std::string& dir, const std::string& dos_name);

// Writes the old files and the untouched ones under dir.
void write_old_game(const GameUpdate& update, const std::string& dir);

// Every regular file under root, by relative path, with its content, and
// every directory, by its relative path and a "/", with no content.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root);

// Puts the old game back in dest after a run that did not lose anything:
// removes every file and directory under dest that before lacks (temporaries,
// created files and directories) and writes the old version of each updated
// file. Untouched files are left as they are.
void reset_old_game(const GameUpdate& update, const Snapshot& before, const std::string& root, const std::string& dest);

struct TreeCheck {
  int updated = 0;                // final names that hold the new version
  int leftovers = 0;              // temporary files left in the destination
  std::vector<std::string> lost;  // what holds neither version, or changed outside
};

// Compares root with its snapshot taken before the run, where dest is the
// destination's path relative to root: every final name holds its whole old
// version (or is absent, for a created file) or its whole new version, every
// other file and directory is as before, and the only new files are *.$$$
// directly in dest. A directory that holds a created file may have come,
// empty or with some of its files: those are final names, checked as such.
TreeCheck check_tree(const GameUpdate& update, const Snapshot& before, const std::string& root,
                     const std::string& dest);

// The full paths whose progress line ended with "completed", in order.
std::vector<std::string> completed_paths(const std::string& progress);

}  // namespace haldrun::testing
