// The demo's two installations: the same bytes for the same seed, and the
// shape the demo promises (4 updated files, 14 created, the sizes, names).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_set>

#include "demo/game_trees.h"

namespace avelin {
namespace {

// Built once and kept until the program ends, so the pointers by_path takes into it stay valid in
// every test.
const GameTrees& default_trees() {
  static const GameTrees trees = make_game_trees();
  return trees;
}

// The map borrows the files' bytes, so the tree must outlive it and stay unchanged. If a path
// occurred twice, the later file would win.
std::map<std::string, const Bytes*> by_path(const Tree& tree) {
  std::map<std::string, const Bytes*> files;
  for (const GameFile& f : tree) files[f.path] = &f.bytes;
  return files;
}

// Order counts too: the same files listed in another sequence make the trees differ.
bool same_trees(const Tree& a, const Tree& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || a[i].bytes != b[i].bytes) return false;
  return true;
}

// Fraction of the new file's aligned 16-byte pieces found anywhere in the
// old one: near 1 for an edited file, near 0 for one made afresh.
double share_kept(const Bytes& old_bytes, const Bytes& new_bytes) {
  constexpr size_t kPiece = 16;
  auto hash = [](const uint8_t* p) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < kPiece; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
  };
  std::unordered_set<uint64_t> windows;
  // The old file is hashed at every offset, the new one only at multiples of 16, so text shifted
  // by an edit is still found. With 5 bytes inserted at offset 100, the new piece at 96 is lost,
  // but the one at 112 matches the old window at 107; a new file of 1600 bytes then scores 99 of
  // 100 pieces, 0.99.
  for (size_t i = 0; i + kPiece <= old_bytes.size(); ++i) windows.insert(hash(&old_bytes[i]));
  size_t pieces = 0, kept = 0;
  // The set holds each hash once, so count adds 0 or 1 for a piece however often it occurs in the
  // old file. A tail shorter than 16 bytes is not counted.
  for (size_t i = 0; i + kPiece <= new_bytes.size(); i += kPiece, ++pieces) kept += windows.count(hash(&new_bytes[i]));
  // A new file under 16 bytes has no piece and scores 0, which avoids dividing by zero.
  return pieces ? double(kept) / double(pieces) : 0;
}

TEST(GameTrees, SameSeedSameBytesOtherSeedOtherBytes) {
  // A fresh generation is compared with the shared one, so state carried over from one call to the
  // next would show as a difference.
  EXPECT_TRUE(same_trees(make_game_trees().old_tree, default_trees().old_tree));
  EXPECT_TRUE(same_trees(make_game_trees().new_tree, default_trees().new_tree));
  GameTrees other = make_game_trees(kDefaultSeed + 1);
  EXPECT_FALSE(same_trees(other.old_tree, default_trees().old_tree));
  EXPECT_FALSE(same_trees(other.new_tree, default_trees().new_tree));
  // The promised sizes hold for any seed, not only the default one.
  EXPECT_EQ(by_path(other.new_tree).at("AVELIN.EXE")->size(), kLargestUpdatedSize);
  EXPECT_EQ(by_path(other.new_tree).at("DATA/HALDRUN.RES")->size(), kLargestCreatedSize);
}

TEST(GameTrees, FourUpdatedFourteenCreatedNoneRemoved) {
  auto old_files = by_path(default_trees().old_tree);
  auto new_files = by_path(default_trees().new_tree);
  size_t updated = 0, created = 0, largest_updated = 0, largest_created = 0;
  // A path the old tree lacks is created, one with other bytes is updated, and one with equal
  // bytes falls in neither count.
  for (const auto& [path, bytes] : new_files) {
    auto old_file = old_files.find(path);
    if (old_file == old_files.end()) {
      ++created;
      largest_created = std::max(largest_created, bytes->size());
    } else if (*old_file->second != *bytes) {
      ++updated;
      largest_updated = std::max(largest_updated, bytes->size());
    }
  }
  // The loop above walks the new tree only, so a removed file would go unnoticed without this pass
  // over the old one.
  for (const auto& [path, bytes] : old_files) EXPECT_TRUE(new_files.count(path)) << path << " vanished";
  EXPECT_EQ(updated, kUpdatedFiles);
  EXPECT_EQ(created, kCreatedFiles);
  EXPECT_EQ(largest_updated, kLargestUpdatedSize);
  EXPECT_EQ(largest_created, kLargestCreatedSize);
  EXPECT_GT(old_files.size(), kUpdatedFiles) << "the installation also holds files the add-on leaves alone";
}

TEST(GameTrees, UpdatesEditTheOldFilesRatherThanReplaceThem) {
  auto old_files = by_path(default_trees().old_tree);
  for (const auto& [path, bytes] : by_path(default_trees().new_tree)) {
    auto old_file = old_files.find(path);
    // Created and untouched files have no edit to measure.
    if (old_file == old_files.end() || *old_file->second == *bytes) continue;
    const Bytes& old_bytes = *old_file->second;
    EXPECT_NE(old_bytes.size(), bytes->size()) << path << ": blocks are inserted or deleted";
    // Length of the common start of the two files; it stops at the shorter one, so neither is read
    // past its end.
    size_t prefix = 0;
    while (prefix < std::min(old_bytes.size(), bytes->size()) && old_bytes[prefix] == (*bytes)[prefix]) ++prefix;
    EXPECT_LT(prefix, old_bytes.size() / 2) << path << ": changes start early, not only at the end";
    if (bytes->size() < 4096) continue;  // the configuration text: too small for pieces
    double kept = share_kept(old_bytes, *bytes);
    // The lower bound rejects a file made afresh, the upper one a file with hardly any piece
    // changed.
    EXPECT_GT(kept, 0.4) << path << ": most of the new file comes from the old one";
    EXPECT_LT(kept, 0.999) << path << ": but not all of it";
  }
}

TEST(GameTrees, CreatedFilesFillANewTwoLevelDirectory) {
  // Top-level directories of the old installation; files at its root have no slash and add
  // nothing.
  std::set<std::string> old_dirs;
  for (const GameFile& f : default_trees().old_tree)
    if (f.path.find('/') != std::string::npos) old_dirs.insert(f.path.substr(0, f.path.find('/')));
  auto old_files = by_path(default_trees().old_tree);
  size_t two_levels_down = 0;
  for (const GameFile& f : default_trees().new_tree) {
    if (old_files.count(f.path)) continue;
    size_t first = f.path.find('/');
    // Without a slash, first is npos and first + 1 would wrap to 0, hence the test before the
    // second search.
    size_t second = first == std::string::npos ? first : f.path.find('/', first + 1);
    // Two slashes are needed: DATA/HALDRUN.RES has one and does not count, while a path of the
    // form A/B/C does if the old tree has no A.
    if (second != std::string::npos && !old_dirs.count(f.path.substr(0, first))) ++two_levels_down;
  }
  EXPECT_GE(two_levels_down, 2u);
}

TEST(GameTrees, NamesAreShortUpperCaseDosNames) {
  // One path component: one to eight characters, then optionally a dot and one to three more.
  // HALDRUN.RES fits with 7 and 3; lower case, spaces and a second dot do not.
  const std::regex component("[A-Z0-9_$-]{1,8}(\\.[A-Z0-9_$-]{1,3})?");
  for (const Tree* tree : {&default_trees().old_tree, &default_trees().new_tree})
    for (const GameFile& f : *tree) {
      EXPECT_LE(f.path.size(), 28u) << f.path;
      std::stringstream parts(f.path);
      // Each part between slashes must match as a whole, since regex_match does not accept a
      // partial match.
      for (std::string part; std::getline(parts, part, '/');) EXPECT_TRUE(std::regex_match(part, component)) << f.path;
    }
}

TEST(GameTrees, CommandLineWritesBothTreesToDisk) {
  std::string dir = (std::filesystem::temp_directory_path() / "avelin-gen-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(std::system((std::string(AVELIN_GEN) + " " + dir + " >/dev/null").c_str()), 0);
  for (auto [sub, tree] : {std::pair{"old", &default_trees().old_tree}, std::pair{"new", &default_trees().new_tree}}) {
    size_t on_disk = 0;
    // The count catches extra files on disk, which the comparison below, going by the tree's own
    // list, would not see.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/" + sub + "/AVELIN"))
      on_disk += entry.is_regular_file();
    EXPECT_EQ(on_disk, tree->size()) << sub;
    for (const GameFile& f : *tree) {
      std::ifstream in(dir + "/" + sub + "/AVELIN/" + f.path, std::ios::binary);
      // The parentheses around the first iterator keep this from being parsed as a function
      // declaration. A file that is missing reads as empty.
      Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(read == f.bytes) << sub << "/" << f.path;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace avelin
