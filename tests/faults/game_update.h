// A multi-file update of a small game directory, made for the fault tests:
// the old files, the new ones, the payload between them, and the check that
// a directory holds nothing but whole old or whole new versions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/payload_writer.h"

namespace haldrun::testing {

struct GameFile {
  std::string name;  // under the DestinationDir, as the payload spells it
  std::optional<std::string> old_content;  // none for a created file
  std::string new_content;
};

struct GameUpdate {
  std::vector<GameFile> files;  // in block order
  std::map<std::string, std::string> untouched;  // name -> content, never written
  PayloadWriter payload;
};

// Four updated files (copies, moves, replacements and insertions of the old
// bytes) and six created ones, some in a new two-level subdirectory. The
// largest file has about largest_file bytes. Its OP_NEED_SPACE asks for the
// sum of the new files' lengths, or for claimed_space when given.
GameUpdate make_game_update(uint64_t seed, size_t largest_file,
                            std::optional<uint32_t> claimed_space = std::nullopt);

// The host path of a DOS name relative to a directory: "A\B" -> "dir/A/B".
std::string host_name(const std::string& dir, const std::string& dos_name);

// Writes the old files and the untouched ones under dir.
void write_old_game(const GameUpdate& update, const std::string& dir);

// Every regular file under root, by relative path, with its content.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root);

struct TreeCheck {
  int updated = 0;    // final names that hold the new version
  int leftovers = 0;  // temporary files left in the destination
  std::vector<std::string> lost;  // what holds neither version, or changed outside
};

// Compares root with its snapshot taken before the run, where dest is the
// destination's path relative to root: every final name holds its whole old
// version (or is absent, for a created file) or its whole new version, every
// other file is as before, and the only new files are *.$$$ directly in dest.
TreeCheck check_tree(const GameUpdate& update, const Snapshot& before, const std::string& root,
                     const std::string& dest);

// The full paths whose progress line ended with "completed", in order.
std::vector<std::string> completed_paths(const std::string& progress);

}  // namespace haldrun::testing
