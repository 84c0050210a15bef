// The two installations the demo works on: AVELIN as it ships, and the same
// directory after the HALDRUN add-on (4 files updated, 14 created). The same
// seed always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/bytes.h"

namespace avelin {

struct GameFile {
  std::string path;  // relative to AVELIN/, '/' between components, upper case
  Bytes bytes;
};
using Tree = std::vector<GameFile>;  // sorted by path

struct GameTrees {
  Tree old_tree;  // AVELIN as installed
  Tree new_tree;  // AVELIN with HALDRUN
};

constexpr uint64_t kDefaultSeed = 1994;
constexpr size_t kUpdatedFiles = 4;
constexpr size_t kCreatedFiles = 14;
constexpr size_t kLargestUpdatedSize = 1684769;   // the new AVELIN.EXE
constexpr size_t kLargestCreatedSize = 14301836;  // DATA/HALDRUN.RES

GameTrees make_game_trees(uint64_t seed = kDefaultSeed);

// Writes every file of the tree under root (created as needed).
void write_tree(const std::string& root, const Tree& tree);

}  // namespace avelin
