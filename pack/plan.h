// What a payload must do to turn one tree into another: which files it
// updates and creates, in the order of its blocks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pack/names.h"

namespace haldrun::pack {

struct FileBlock {
  std::string relative;   // path in the trees, "/"-separated, as on disk
  std::string name;       // payload name: CP437, "\"-separated
  std::string temporary;  // payload name of its temporary file
  bool update = false;    // in both trees (else created)
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  // Directories that its OP_INSTALL creates first (none in the old tree,
  // none made by an earlier block).
  unsigned new_directories = 0;
  // Paths in the old tree of the files its edits read, in the order they
  // are joined for the differ: its own old version (make_plan's choice),
  // other old files (choose_sources), or none for a file written whole.
  std::vector<std::string> sources;
  // An empty old version gives the run nothing to read, so its block is
  // written like a creation: a missing file then comes out the same.
  bool reads_old() const { return update && old_size > 0; }
  bool reads_other() const { return sources.size() > 1 || (sources.size() == 1 && sources[0] != relative); }
};

struct OldTreeFile {
  std::string relative;  // path in the old tree
  std::string name;      // payload name
  uint64_t size = 0;
};

struct Plan {
  std::vector<FileBlock> blocks;                // updates first, then creations, each by name
  std::vector<std::string> unchanged;           // payload names of files equal in both trees
  std::vector<std::string> unchanged_relative;  // the same files' paths in the trees
  // Paths of the files OP_FIND_SOURCE looks for (at most 3): those given,
  // else updated files the run reads, else unchanged ones.
  std::vector<std::string> find;
  // One line each, for stderr: files only in the old tree, long names,
  // new directories that hold nothing the payload carries.
  std::vector<std::string> warnings;
  std::vector<LongName> long_names;  // of the blocks, warned about apart
  // Every regular file of the old tree that a payload can name, by path:
  // the sources a block may read.
  std::vector<OldTreeFile> old_files;
  std::set<std::string> old_directories;
};

// Counts, for each block in its order, the directories its install makes
// first; again after the blocks are put in another order.
void count_new_directories(Plan& plan);

// Compares the two trees. Throws PackError naming the entry when they
// cannot be carried: a name the installer cannot spell, a link or special
// file that differs, a directory that becomes a file, names one apart only
// in case, a file of 4 GiB or more, a name in find that is no file of
// old_dir.
Plan make_plan(const std::string& old_dir, const std::string& new_dir, const std::vector<std::string>& find = {});

}  // namespace haldrun::pack
