// The files of an old or new game tree, as the author has them on disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace haldrun::pack {

struct TreeEntry {
  enum class Kind { File, Directory, Symlink, Special };
  Kind kind = Kind::File;
  uint64_t size = 0;        // regular files
  std::string link_target;  // symbolic links
  uint32_t mode = 0;        // special files: type bits
  uint64_t device = 0;      // special files: the device they stand for
};

// Every entry under root by its relative path ("a/b.dat"), never following a
// symbolic link. Throws PackError when root or a directory cannot be read.
std::map<std::string, TreeEntry> scan_tree(const std::string& root);

// Whether two special entries (links, devices, pipes) are the same thing.
bool same_special(const TreeEntry& a, const TreeEntry& b);

}  // namespace haldrun::pack
