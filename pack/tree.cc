/*
 * Walks a directory tree depth first and describes what it finds in one map keyed by relative
 * path. The root is checked first; then each directory is listed, its names are classified one at
 * a time, and those that turn out to be directories are walked in turn. A failure ends the walk by
 * an exception, so the caller never gets a partial map.
 */
#include "pack/tree.h"

#include "host/disk.h"
#include "pack/names.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

std::string read_link(const std::string& path) {
  auto target = host::read_link(path);
  if (!target) fail("cannot read the link", path);
  return *target;
}

TreeEntry entry_of(const std::string& root, const std::string& relative) {
  std::string path = root + "/" + relative;
  auto found = host::look_at(path);
  if (!found) {
    // Windows lists names that it cannot open (CON, "wh?t" on a disk that
    // holds them): such a name is refused for what it is.
    payload_name(relative);
    fail("cannot look at", path);
  }
  TreeEntry e;
  switch (found->kind) {
    case host::Entry::Kind::File: e.size = found->id.size; break;
    case host::Entry::Kind::Directory: e.kind = TreeEntry::Kind::Directory; break;
    case host::Entry::Kind::Symlink:
      e.kind = TreeEntry::Kind::Symlink;
      e.link_target = read_link(path);
      break;
    case host::Entry::Kind::Special:
      e.kind = TreeEntry::Kind::Special;
      e.mode = found->special_type;
      e.device = found->special_device;
      break;
  }
  return e;
}

void scan_directory(const std::string& root, const std::string& relative, std::map<std::string, TreeEntry>& out) {
  std::string dir = relative.empty() ? root : root + "/" + relative;
  auto names = host::list_directory(dir);
  if (!names) fail("cannot read the directory", dir);
  for (const std::string& name : *names) {
    // At the top the key is the bare name; below it, "a" and "b.dat" give "a/b.dat".
    std::string rel = relative.empty() ? name : relative + "/" + name;
    TreeEntry e = entry_of(root, rel);
    out[rel] = e;
    if (e.kind == TreeEntry::Kind::Directory) scan_directory(root, rel, out);
  }
}

}  // namespace

std::map<std::string, TreeEntry> scan_tree(const std::string& root) {
  // Unlike the entries below it, the root may be a link to a directory: look_through follows
  // links.
  auto found = host::look_through(root);
  if (!found) fail("cannot look at", root);
  if (found->kind != host::Entry::Kind::Directory) throw PackError("'" + root + "' is not a directory");
  std::map<std::string, TreeEntry> out;
  scan_directory(root, "", out);
  return out;
}

// Sizes and contents are not compared, so two regular files from a scan count as the same.
bool same_special(const TreeEntry& a, const TreeEntry& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == TreeEntry::Kind::Symlink) return a.link_target == b.link_target;
  return a.mode == b.mode && a.device == b.device;
}

}  // namespace haldrun::pack
