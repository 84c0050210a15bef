/*
 * Builds updates of a small game directory, random from a seed or read from two trees, and judges
 * what a run of one left on disk. write_old_game lays down the old tree, snapshot has to record it
 * before the run, check_tree compares the tree afterwards, and reset_old_game brings it back.
 * Names in a GameUpdate use backslashes while snapshots use "/" paths relative to root, so
 * host_name stands between the two.
 */
#include "tests/faults/game_update.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "tests/engine/test_support.h"

namespace haldrun::testing {

namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::mt19937_64& rng, size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = char(rng());
  return out;
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A whole file, read in one call: the crash test reads a 20 MB tree after
// every kill.
std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out(size_t(fs::file_size(path)), '\0');
  in.read(out.data(), std::streamsize(out.size()));
  out.resize(size_t(in.gcount()));
  return out;
}

// Every regular file under root, by its path relative to root with "/"
// between parts, in name order.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out[entry.path().lexically_relative(root).generic_string()] = whole_file(entry.path());
  return out;
}

std::string dos_name(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative;
}

// Drops directory and extension: "DATA\LEVELS.DAT" gives "LEVELS.$$$", directly in the
// destination, where check_tree looks for leftovers. Without a backslash, npos + 1 is 0 and the
// whole name is the base. HALDRUN.EXE, HALDRUN.TXT and DATA\HALDRUN.LVL share one temporary, which
// works because each block installs its own before the next one opens.
std::string temp_name(const std::string& name) {
  std::string base = name.substr(name.find_last_of('\\') + 1);
  return base.substr(0, base.find('.')) + ".$$$";
}

// Builds a new version of old piece by piece and writes the block's edits:
// sequential and out-of-order copies, replacements and insertions.
std::string write_update_edits(std::mt19937_64& rng, const std::string& old, PayloadWriter& p) {
  std::string out;
  // Where the source stands after the edits so far, since move takes a relative distance. Copies
  // and replacements advance it, insertions don't.
  uint64_t pos = 0;
  // An empty old skips the loop, so % old.size() below can't divide by zero. The last piece may
  // overshoot the old length.
  while (out.size() < old.size()) {
    size_t n = 1 + rng() % 40000;
    switch (rng() % 5) {
      case 0:
      case 1: {  // copy, from here or from anywhere
        // With pos at 1000, from at 250 and n at 500, this moves by -750, copies 500 and leaves
        // pos at 750. At the end of old, n is cut to 0; nothing is written and the loop draws
        // again.
        uint64_t from = rng() % 2 ? pos : rng() % old.size();
        n = std::min<uint64_t>(n, old.size() - std::min<uint64_t>(from, old.size()));
        if (n == 0) break;
        p.move(int64_t(from) - int64_t(pos));
        p.copy(n);
        out += old.substr(from, n);
        pos = from + n;
        break;
      }
      case 2: {  // replace what stands here
        n = std::min<uint64_t>(n, old.size() - std::min<uint64_t>(pos, old.size()));
        if (n == 0) break;
        std::string fresh = random_bytes(rng, n);
        p.replace(as_bytes(fresh));
        out += fresh;
        pos += n;
        break;
      }
      default: {  // insert a few new bytes
        std::string fresh = random_bytes(rng, n % 3000 + 1);
        p.add(as_bytes(fresh));
        out += fresh;
      }
    }
  }
  return out;
}

}  // namespace

GameUpdate make_game_update(uint64_t seed, size_t largest_file, std::optional<uint32_t> claimed_space,
                            std::optional<uint32_t> claimed_length) {
  std::mt19937_64 rng(seed);
  GameUpdate u;
  auto size = [&](double part) { return std::max<size_t>(1, size_t(double(largest_file) * part)); };
  for (auto [name, part] :
       {std::pair{"AVELIN.EXE", 1.0}, {"DATA\\LEVELS.DAT", 0.6}, {"SOUND.DAT", 0.4}, {"README.TXT", 0.01}})
    u.files.push_back({name, random_bytes(rng, size(part)), ""});
  for (auto [name, part] : {std::pair{"HALDRUN.EXE", 0.5},
                            {"HALDRUN\\MUSIC\\THEME.MUS", 0.3},
                            {"HALDRUN\\MUSIC\\BATTLE.MUS", 0.2},
                            {"HALDRUN\\MAPS.DAT", 0.25},
                            {"DATA\\HALDRUN.LVL", 0.15},
                            {"HALDRUN.TXT", 0.002}})
    u.files.push_back({name, std::nullopt, random_bytes(rng, size(part))});
  u.untouched = {{"SAVES\\SLOT1.SAV", random_bytes(rng, 5000)}, {"SETUP.CFG", "SOUND=1\r\n"}};

  PayloadWriter& p = u.payload;
  p.message("HALDRUN: mise \x85 jour d'AVELIN\n");
  p.find_source("couldn't find files to patch", {"AVELIN.EXE", "DATA\\LEVELS.DAT", "SOUND.DAT"});
  // The stamps need the new versions, so the edits go to a writer of their own.
  std::vector<PayloadWriter> blocks;
  uint64_t total = 0;
  for (GameFile& f : u.files) {
    PayloadWriter& b = blocks.emplace_back();
    if (f.old_content) {
      // The true length isn't known yet: the edits that decide it are written after the target is
      // opened.
      b.open_target(temp_name(f.name), claimed_length.value_or(0));
      b.open_source(f.name);
      f.new_content = write_update_edits(rng, *f.old_content, b);
      b.close_source();
    } else {
      // The literal is split because "a" is a hex digit and would be read into the \x82 escape.
      b.message(
          "cr\x82"
          "ation " +
          f.name + " ... ");
      b.open_target(temp_name(f.name), claimed_length.value_or(uint32_t(f.new_content.size())));
      b.add(as_bytes(f.new_content));
    }
    b.close_target(stamp_of(f.new_content));
    b.install(temp_name(f.name), f.name);
    total += f.new_content.size();
  }
  // Needs the new_content of each updated file, so it runs after the blocks are built, yet its
  // commands go into p ahead of theirs: the sources are checked before the first target is opened.
  for (const GameFile& f : u.files)
    if (f.old_content) p.check_source(f.name, stamp_of(*f.old_content), stamp_of(f.new_content));
  p.need_space(claimed_space.value_or(uint32_t(total)));
  // Data and opcodes are separate streams, so what counts is the order within each. Appending the
  // blocks to both in the same order lets each opcode meet its own operands.
  for (const PayloadWriter& b : blocks) {
    p.raw_data(b.data());
    for (uint8_t op : b.commands()) p.raw_opcode(op);
  }
  p.end();
  return u;
}

// Matched files are erased from old_files as the new tree is walked, so what remains at the end
// exists only in the old tree.
GameUpdate read_game_update(const std::string& old_dir, const std::string& new_dir) {
  std::map<std::string, std::string> old_files = files_under(old_dir);
  GameUpdate u;
  std::vector<GameFile> created;
  for (auto& [path, content] : files_under(new_dir)) {
    auto old = old_files.find(path);
    if (old == old_files.end()) {
      created.push_back({dos_name(path), std::nullopt, std::move(content)});
    } else if (old->second == content) {
      u.untouched[dos_name(path)] = std::move(content);
      old_files.erase(old);
    } else {
      u.files.push_back({dos_name(path), std::move(old->second), std::move(content)});
      old_files.erase(old);
    }
  }
  for (GameFile& f : created) u.files.push_back(std::move(f));
  for (auto& [path, content] : old_files) u.untouched[dos_name(path)] = std::move(content);
  return u;
}

std::string host_name(const std::string& dir, const std::string& dos_name) {
  std::string out = dir + "/" + dos_name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

void write_old_game(const GameUpdate& update, const std::string& dir) {
  for (const GameFile& f : update.files)
    if (f.old_content) write_file(host_name(dir, f.name), *f.old_content);
  for (const auto& [name, content] : update.untouched) write_file(host_name(dir, name), content);
}

// The "/" ending a directory's key tells it from a file of the same name, so one replacing the
// other shows as a difference. A root that can't be opened gives an empty snapshot.
Snapshot snapshot(const std::string& root) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    std::string path = it->path().lexically_relative(root).string();
    if (it->is_directory()) s[path + "/"] = "";
    else if (it->is_regular_file()) s[path] = whole_file(it->path());
  }
  return s;
}

void reset_old_game(const GameUpdate& update, const Snapshot& before, const std::string& root,
                    const std::string& dest) {
  const fs::path base = fs::path(root) / dest;
  // Removal waits until the walk is over, since it is unspecified whether a live directory
  // iterator notices deleted entries.
  std::vector<fs::path> extra;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
    std::string path = it->path().lexically_relative(root).string();
    bool directory = !it->is_symlink() && it->is_directory();
    if (before.count(directory ? path + "/" : path)) continue;
    extra.push_back(it->path());
    if (directory) it.disable_recursion_pending();
  }
  for (const fs::path& p : extra) fs::remove_all(p);
  for (const GameFile& f : update.files)
    if (f.old_content) write_file(host_name(base.string(), f.name), *f.old_content);
}

TreeCheck check_tree(const GameUpdate& update, const Snapshot& before, const std::string& root,
                     const std::string& dest) {
  // The versions a path may hold, null for "absent"; they point into before
  // and update, since the demo's tree is read after every kill.
  struct Allowed {
    const std::string* old_version;
    const std::string* new_version;
  };
  auto same = [](const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); };
  std::map<std::string, Allowed> allowed;
  for (const auto& [path, content] : before) allowed[path] = {&content, &content};
  // The directories a created file needs, below dest.
  std::set<std::string> needed_dirs;
  for (const GameFile& f : update.files) {
    std::string path = host_name(dest, f.name);
    allowed[path] = {f.old_content ? &*f.old_content : nullptr, &f.new_content};
    // For dest AVELIN, a file in HALDRUN\MUSIC adds "AVELIN/HALDRUN/MUSIC/" and "AVELIN/HALDRUN/",
    // spelled like snapshot's directory keys.
    for (fs::path dir = fs::path(path).parent_path(); dir != fs::path(dest) && !dir.empty(); dir = dir.parent_path())
      needed_dirs.insert(dir.string() + "/");
  }
  Snapshot after = snapshot(root);
  TreeCheck check;
  for (const auto& [path, versions] : allowed) {
    auto found = after.find(path);
    const std::string* now = found == after.end() ? nullptr : &found->second;
    // A path whose old and new versions are equal, as for files outside the update, isn't counted
    // as updated. An absent created file matches its old version, so it is neither updated nor
    // lost.
    if (same(now, versions.new_version) && !same(versions.old_version, versions.new_version)) ++check.updated;
    else if (!same(now, versions.old_version) && !same(now, versions.new_version))
      check.lost.push_back(path + (now ? " holds neither version" : " is gone"));
  }
  for (const auto& [path, content] : after) {
    if (allowed.count(path) || needed_dirs.count(path)) continue;
    fs::path p(path);
    // A directory's key ends in "/", so its parent_path is the directory itself and not dest; one
    // named like a temporary is therefore reported as lost.
    if (p.parent_path() == fs::path(dest) && p.extension() == ".$$$") ++check.leftovers;
    else check.lost.push_back(path + " should not exist");
  }
  return check;
}

std::vector<std::string> completed_paths(const std::string& progress) {
  std::vector<std::string> out;
  const std::string ending = " ... completed\n";
  size_t line_start = 0;
  // "NEW C:\AVELIN\A.TXT ... completed" gives "C:\AVELIN\A.TXT"; text without a drive is kept
  // whole. What follows the last ending is left out, so an unfinished line gives no path.
  for (size_t end; (end = progress.find(ending, line_start)) != std::string::npos; line_start = end + ending.size()) {
    std::string line = progress.substr(line_start, end - line_start);
    size_t drive = line.find("C:\\");
    out.push_back(drive == std::string::npos ? line : line.substr(drive));
  }
  return out;
}

}  // namespace haldrun::testing
