/*
 * Compares two scanned trees and turns their differences into a Plan: blocks for files to write,
 * lists of unchanged files, and warnings. What a payload cannot carry throws PackError instead.
 * make_plan runs the helpers over one shared Plan, and their order matters: compare_entry fills
 * the blocks, the partition settles their order, and only then are directories counted, which also
 * needs the old directories from note_old_tree. The search names come last, drawn from the
 * finished blocks and unchanged files.
 */
#include "pack/plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/format/format.h"
#include "host/ascii.h"
#include "host/cp437.h"
#include "pack/names.h"
#include "pack/pack_error.h"
#include "pack/tree.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

using Kind = TreeEntry::Kind;
using Tree = std::map<std::string, TreeEntry>;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::File: return "file";
    case Kind::Directory: return "directory";
    case Kind::Symlink: return "symbolic link";
    case Kind::Special: return "special file";
  }
  return "entry";
}

// Holds both files in memory at once; compare_entry calls it only for equal sizes, so files of
// different length are never read here.
bool same_content(const std::string& a, const std::string& b) { return read_whole_file(a) == read_whole_file(b); }

// Entries the installer would take for one: equal but for case.
void refuse_case_twins(const Tree& tree, const std::string& root) {
  std::map<std::string, std::string> seen;
  for (const auto& [rel, entry] : tree) {
    // On a clash emplace keeps the earlier entry, so it->second is the first spelling: "Data/A"
    // and "data/a" both become the key "data/a", and the message can show the two.
    auto [it, fresh] = seen.emplace(host::ascii_lowered(rel), rel);
    if (!fresh)
      throw PackError("'" + it->second + "' and '" + rel + "' in " + root +
                      " differ only in case, and the installer matches names without regard to case");
  }
}

// Checks one entry of the new tree against the old one; files that change
// or are new become blocks.
void compare_entry(const std::string& rel, const TreeEntry& now, const Tree& old_tree, const std::string& old_dir,
                   const std::string& new_dir, Plan& plan) {
  auto was = old_tree.find(rel);
  bool in_old = was != old_tree.end();
  // Tested before anything else, so the code below may take an entry found in both trees to be of
  // one kind.
  if (in_old && was->second.kind != now.kind)
    throw PackError("'" + rel + "' is a " + kind_name(was->second.kind) + " in " + old_dir + " but a " +
                    kind_name(now.kind) + " in " + new_dir + "; the payload cannot change what it is");
  if (now.kind == Kind::Directory) return;
  if (now.kind != Kind::File) {
    if (in_old && same_special(was->second, now)) return;  // unchanged: left alone
    throw PackError("cannot carry the " + std::string(kind_name(now.kind)) + " '" + rel + "' in " + new_dir +
                    ": a payload holds regular files only");
  }
  // The largest size let through is 4294967295 bytes, the most 32 bits can hold.
  if (now.size > UINT32_MAX) throw PackError("'" + rel + "' has 4 GiB or more, beyond the payload's lengths");
  // Spelled before the comparison, so a name that payload_name refuses stops the plan even when
  // the file is unchanged.
  std::string name = payload_name(rel);
  if (in_old && was->second.size == now.size && same_content(old_dir + "/" + rel, new_dir + "/" + rel)) {
    // The two lists grow together: the same index means the same file in both.
    plan.unchanged.push_back(name);
    plan.unchanged_relative.push_back(rel);
    return;
  }
  if (name.size() > kPortableNameLength) plan.long_names.push_back({rel, name.size()});
  // Filled by position, in the order of FileBlock's members, so reordering those means changing
  // this line. The empty temporary and the 0 for new_directories are placeholders until
  // name_temporaries and count_new_directories run.
  FileBlock block{rel, name, "", in_old, in_old ? was->second.size : 0, now.size, 0, {}};
  if (block.reads_old()) block.sources = {rel};
  plan.blocks.push_back(block);
}

// Goes the other way from compare_entry, over what the new tree lacks. A lost file is only a
// warning, a lost link or special file ends the plan, and a lost directory passes without a word.
void refuse_old_only(const Tree& old_tree, const Tree& new_tree, const std::string& old_dir, Plan& plan) {
  for (const auto& [rel, entry] : old_tree) {
    if (new_tree.count(rel)) continue;
    if (entry.kind == Kind::File)
      plan.warnings.push_back("'" + rel + "' is only in " + old_dir + "; the payload cannot remove it");
    else if (entry.kind != Kind::Directory)
      throw PackError("the " + std::string(kind_name(entry.kind)) + " '" + rel + "' is only in " + old_dir +
                      "; a payload can neither carry nor remove it");
  }
}

// The one temporary name, which must not stand for a file or directory at
// the top of either tree.
void name_temporaries(Plan& plan, const Tree& old_tree, const Tree& new_tree) {
  std::set<std::string> top;
  // Only paths without "/" matter, since the temporary file stands at the top of the game
  // directory. A name with no CP437 spelling is left out.
  for (const Tree* tree : {&old_tree, &new_tree})
    for (const auto& [rel, entry] : *tree)
      if (rel.find('/') == std::string::npos)
        if (auto cp437 = host::utf8_to_cp437(rel)) top.insert(host::ascii_lowered(*cp437));
  std::string temporary = temporary_name([&](const std::string& name) { return top.count(name) > 0; });
  for (FileBlock& b : plan.blocks) b.temporary = temporary;
}

// The installer makes directories only on the way to a file it installs.
void warn_bare_directories(Plan& plan, const Tree& old_tree, const Tree& new_tree, const std::string& new_dir) {
  for (const auto& [rel, entry] : new_tree) {
    if (entry.kind != Kind::Directory || old_tree.count(rel)) continue;
    // The added "/" keeps "data" from claiming "database/x"; rfind from position 0 tests the start
    // of the path only.
    bool carried = std::any_of(plan.blocks.begin(), plan.blocks.end(),
                               [&](const FileBlock& b) { return b.relative.rfind(rel + "/", 0) == 0; });
    if (!carried)
      plan.warnings.push_back("the directory '" + rel + "' is only in " + new_dir +
                              " and holds no file the payload carries, so the run does not make it");
  }
}

// The old tree's files a block may read and its directories.
void note_old_tree(Plan& plan, const Tree& old_tree) {
  for (const auto& [rel, entry] : old_tree) {
    if (entry.kind == Kind::Directory) plan.old_directories.insert(rel);
    if (entry.kind != Kind::File || entry.size > UINT32_MAX) continue;
    // The same exception ends the plan in compare_entry; here the file is merely not offered as a
    // source.
    try {
      plan.old_files.push_back({rel, payload_name(rel), entry.size});
    } catch (const PackError&) {
      // A name the installer cannot spell is no source.
    }
  }
}

// The files that tell the game directory from any other: those the author
// named, else up to three the run reads, else unchanged ones.
std::vector<std::string> files_to_find(const Plan& plan, const Tree& old_tree, const std::string& old_dir,
                                       const std::vector<std::string>& given) {
  std::vector<std::string> find;
  for (std::string rel : given) {
    // Tree paths use "/", so DATA\A.DAT is looked up as DATA/A.DAT.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto it = old_tree.find(rel);
    if (it == old_tree.end() || it->second.kind != Kind::File)
      throw PackError("--find '" + rel + "' is not a file of " + old_dir);
    payload_name(rel);  // refuses a name the installer cannot spell
    find.push_back(rel);
  }
  if (!given.empty()) return find;
  // Creations and updates of empty files read nothing old and are passed over.
  for (const FileBlock& b : plan.blocks)
    if (b.reads_old() && find.size() < kMaxFindSourceNames) find.push_back(b.relative);
  if (!find.empty()) return find;
  // Reached only when no block reads an old file. The result may still be empty, which make_plan
  // answers with a warning.
  for (size_t i = 0; i < plan.unchanged_relative.size() && i < kMaxFindSourceNames; ++i)
    find.push_back(plan.unchanged_relative[i]);
  return find;
}

}  // namespace

void count_new_directories(Plan& plan) {
  std::set<std::string> made;
  for (FileBlock& b : plan.blocks) {
    // Starts afresh, so that order_blocks can call this again after moving the blocks.
    b.new_directories = 0;
    for (size_t slash = b.relative.find('/'); slash != std::string::npos; slash = b.relative.find('/', slash + 1)) {
      std::string dir = b.relative.substr(0, slash);
      // The first block to need a directory is charged for it: with neither "a" nor "a/b" in the
      // old tree, "a/b/x" counts 2 and a following "a/b/y" counts 0.
      if (!plan.old_directories.count(dir) && made.insert(dir).second) ++b.new_directories;
    }
  }
}

Plan make_plan(const std::string& old_dir, const std::string& new_dir, const std::vector<std::string>& find) {
  Tree old_tree = scan_tree(old_dir), new_tree = scan_tree(new_dir);
  refuse_case_twins(new_tree, new_dir);
  Plan plan;
  for (const auto& [rel, entry] : new_tree) compare_entry(rel, entry, old_tree, old_dir, new_dir, plan);
  refuse_old_only(old_tree, new_tree, old_dir, plan);
  // Stable, so updates and creations each keep the path order that the map gave them.
  std::stable_partition(plan.blocks.begin(), plan.blocks.end(), [](const FileBlock& b) { return b.update; });
  name_temporaries(plan, old_tree, new_tree);
  // Must precede the count: with old_directories still empty, every directory would pass for new.
  note_old_tree(plan, old_tree);
  count_new_directories(plan);
  warn_bare_directories(plan, old_tree, new_tree, new_dir);
  plan.find = files_to_find(plan, old_tree, old_dir, find);
  if (plan.find.empty())
    plan.warnings.push_back(
        "the payload looks for no file of the game, so it would install into any "
        "directory at all; name a file that must be present with --find NAME");
  return plan;
}

}  // namespace haldrun::pack
