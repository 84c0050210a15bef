/*
 * Models which trees a power cut may leave on disk. The constructor reads the tree before the run,
 * record logs the run's calls in order, states_after derives possible trees for a cut after a
 * given number of logged calls, and materialize writes one to a directory. A file's bytes live in
 * data_ under an inode number that directory entries point to, so lost entries and lost data are
 * handled apart.
 */
#include "tests/faults/power_cut.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace haldrun::testing {

namespace {

namespace fs = std::filesystem;

// Gives one spelling per path, since paths are compared as strings: "./A//B/" becomes "A/B". The
// root is ".", as in parent and has_directory.
std::string normal(std::string_view path) {
  std::string p = fs::path(path).lexically_normal().generic_string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p.empty() ? "." : p;
}

std::string parent(const std::string& path) {
  std::string p = fs::path(path).parent_path().generic_string();
  return p.empty() ? "." : p;
}

std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A change of a directory's entries, in the order the run made them.
struct Entry {
  size_t call;      // index of its call
  std::string dir;  // the directory whose sync makes it durable
};

// How much of each file's data survives: everything written, what its last fsync covered, or that
// plus half of the rest.
enum class Data { Written, Synced, Half };

}  // namespace

struct PowerCutModel::Replay {
  std::vector<size_t> written, synced;  // by inode: bytes written, bytes fsynced
  std::vector<Entry> uncovered;         // entries no later sync of their directory covers
};

PowerCutModel::PowerCutModel(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      initial_[path] = {true, -1, 0};
    } else if (e.is_regular_file()) {
      data_.push_back(whole_file(e.path()));
      initial_[path] = {false, int(data_.size() - 1), data_.back().size()};
    }
  }
}

void PowerCutModel::record(const FsCall& c) {
  Call call{c.op, c.file, c.path.empty() ? "" : normal(c.path), c.to.empty() ? "" : normal(c.to), "", -1, c.size};
  // For a rename this is the directory of the new name, whose sync alone makes the move durable in
  // this model.
  call.dir = c.op == FsOp::SyncDir ? call.path : parent(c.op == FsOp::Rename ? call.to : call.path);
  switch (c.op) {
    case FsOp::Create:
      // A new inode even if the path exists, so a state that loses this entry still has the old
      // file's bytes.
      data_.emplace_back();
      call.inode = int(data_.size() - 1);
      open_[c.file] = call.inode;
      break;
    case FsOp::Write: {
      auto f = open_.find(c.file);
      if (f == open_.end()) return;  // not a file of the run's (the discarding target)
      data_[size_t(f->second)].append(static_cast<const char*>(c.bytes), c.size);
      call.inode = f->second;
      break;
    }
    case FsOp::Fsync: {
      auto f = open_.find(c.file);
      if (f == open_.end()) return;
      call.inode = f->second;
      break;
    }
    case FsOp::Close:
      if (!open_.erase(c.file)) return;
      break;
    default: break;
  }
  calls_.push_back(std::move(call));
}

PowerCutModel::Replay PowerCutModel::replay(size_t cut) const {
  Replay r;
  r.written.assign(data_.size(), 0);
  r.synced.assign(data_.size(), 0);
  for (const auto& [path, e] : initial_)
    if (!e.directory) r.written[size_t(e.inode)] = r.synced[size_t(e.inode)] = e.length;
  std::vector<Entry> entries;
  for (size_t i = 0; i < cut && i < calls_.size(); ++i) {
    const Call& c = calls_[i];
    switch (c.op) {
      case FsOp::Write: r.written[size_t(c.inode)] += c.size; break;
      case FsOp::Fsync: r.synced[size_t(c.inode)] = r.written[size_t(c.inode)]; break;
      case FsOp::Close: break;
      case FsOp::Create:
      case FsOp::Rename:
      case FsOp::Mkdir:
      case FsOp::Remove: entries.push_back({i, c.dir}); break;
      // Covers entries directly in this directory, not its own entry: a new A/B needs a sync of A,
      // and a new A one of ".".
      case FsOp::SyncDir: std::erase_if(entries, [&](const Entry& e) { return e.dir == c.path; }); break;
    }
  }
  r.uncovered = std::move(entries);
  return r;
}

namespace {

bool has_directory(const DiskState& s, const std::string& dir) {
  if (dir == ".") return true;
  auto found = s.find(dir);
  return found != s.end() && found->second.directory;
}

}  // namespace

// Tries selected losses, not every subset: five states with none or all of the uncovered entries
// lost, one per entry that loses it and the later ones, and one per directory that loses its
// entries alone. Three uncovered entries in two directories give 5 + 3 + 2 = 10 states.
std::vector<DiskState> PowerCutModel::states_after(size_t cut) const {
  Replay r = replay(cut);
  std::set<size_t> uncovered_calls;
  std::set<std::string> uncovered_dirs;
  for (const Entry& e : r.uncovered) {
    uncovered_calls.insert(e.call);
    uncovered_dirs.insert(e.dir);
  }
  // Builds the state with the uncovered entries for which lost() holds undone.
  auto build = [&](auto lost, Data data) {
    DiskState s = initial_;
    for (size_t i = 0; i < cut && i < calls_.size(); ++i) {
      const Call& c = calls_[i];
      if (c.op == FsOp::Write || c.op == FsOp::Fsync || c.op == FsOp::Close || c.op == FsOp::SyncDir) continue;
      if (uncovered_calls.count(i) && lost(i)) continue;
      switch (c.op) {
        case FsOp::Create:
          // If the directory's own Mkdir was lost, the file can't be reached and is left out.
          if (has_directory(s, c.dir)) s[c.path] = {false, c.inode, 0};
          break;
        case FsOp::Mkdir:
          if (has_directory(s, c.dir) && !s.count(c.path)) s[c.path] = {true, -1, 0};
          break;
        case FsOp::Remove: s.erase(c.path); break;
        case FsOp::Rename: {
          auto from = s.find(c.path);
          // The source is absent when its Create was lost; the target then keeps what it held.
          if (from == s.end()) break;
          DiskEntry moved = from->second;
          s.erase(from);
          if (has_directory(s, c.dir)) s[c.to] = moved;  // else it is in no reachable directory
          break;
        }
        default: break;
      }
    }
    for (auto& [path, e] : s) {
      if (e.directory) continue;
      size_t written = r.written[size_t(e.inode)], synced = r.synced[size_t(e.inode)];
      // With 1000 bytes written and 400 synced, this gives 1000, 400 or 400 + 300 = 700.
      e.length = data == Data::Written ? written : data == Data::Synced ? synced : synced + (written - synced) / 2;
    }
    return s;
  };
  auto none = [](size_t) { return false; };
  auto all = [](size_t) { return true; };
  std::vector<DiskState> out;
  for (Data d : {Data::Written, Data::Synced, Data::Half}) out.push_back(build(none, d));
  out.push_back(build(all, Data::Written));
  out.push_back(build(all, Data::Synced));
  // With uncovered calls 4, 7 and 9, the entry at 7 loses 7 and 9 and keeps 4. Covered entries
  // stay even if later, by the uncovered_calls test in build.
  for (const Entry& e : r.uncovered) out.push_back(build([&](size_t i) { return i >= e.call; }, Data::Synced));
  for (const std::string& dir : uncovered_dirs)
    out.push_back(build(
        [&](size_t i) {
          for (const Entry& e : r.uncovered)
            if (e.call == i) return e.dir == dir;
          return false;
        },
        Data::Synced));
  return out;
}

// Adds to dir without clearing it, so dir has to start empty for the tree to equal state.
void PowerCutModel::materialize(const DiskState& state, const std::string& dir) const {
  fs::create_directories(dir);
  for (const auto& [path, e] : state) {  // in name order: a directory before what it holds
    fs::path p = fs::path(dir) / path;
    if (e.directory) {
      fs::create_directories(p);
      continue;
    }
    std::string_view bytes = content(e);
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
}

}  // namespace haldrun::testing
