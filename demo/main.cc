// avelin-gen: writes the demo's two game installations.
//   avelin-gen [--seed N] OUT_DIR
// gives OUT_DIR/old/AVELIN (the game as installed) and OUT_DIR/new/AVELIN
// (the same with the HALDRUN add-on). The same seed gives the same bytes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "demo/game_trees.h"

namespace {

// Returns the exit status for a wrong command line, 2, so that main can return it directly;
// failures while generating or writing give 1.
int usage() {
  std::fprintf(stderr, "usage: avelin-gen [--seed N] OUT_DIR\n");
  return 2;
}

size_t total_size(const avelin::Tree& tree) {
  size_t total = 0;
  for (const auto& f : tree) total += f.bytes.size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = avelin::kDefaultSeed;
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: avelin-gen [--seed N] OUT_DIR\n\n"
          "Writes OUT_DIR/old/AVELIN, the game AVELIN as installed, and\n"
          "OUT_DIR/new/AVELIN, the same directory with the add-on HALDRUN:\n"
          "4 files updated and 14 created. The same seed (default %llu)\n"
          "always gives the same bytes.\n",
          static_cast<unsigned long long>(avelin::kDefaultSeed));
      return 0;
    }
    // As the last argument, --seed has no value and falls through to usage, because it starts with
    // '-'. Base 0 lets the prefix choose the notation: 16, 0x10 and 020 are the same seed. A
    // second directory is refused as well, since out_dir is then no longer empty.
    if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 0);
    else if (out_dir.empty() && !arg.empty() && arg[0] != '-') out_dir = arg;
    else return usage();
  }
  if (out_dir.empty()) return usage();
  try {
    // Both trees are complete in memory before the first write, so a failure while generating
    // leaves the disk untouched. A failure while writing can leave part of the output behind.
    avelin::GameTrees trees = avelin::make_game_trees(seed);
    avelin::write_tree(out_dir + "/old/AVELIN", trees.old_tree);
    avelin::write_tree(out_dir + "/new/AVELIN", trees.new_tree);
    std::printf("avelin-gen: %zu files (%zu bytes) in %s/old/AVELIN, %zu files (%zu bytes) in %s/new/AVELIN\n",
                trees.old_tree.size(), total_size(trees.old_tree), out_dir.c_str(), trees.new_tree.size(),
                total_size(trees.new_tree), out_dir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "avelin-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
