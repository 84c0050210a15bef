// What a power cut may leave of a run, from the file-system calls it made
// (recorded by the fault plan). Data reaches the disk at an fsync of
// its file; an entry of a directory (a create, rename, mkdir or unlink in
// it) at a sync of that directory. Whatever no sync covers yet may be lost,
// kept, or, for data, kept in part.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/faults/fault_plan.h"

namespace haldrun::testing {

// One state of the disk: each path under the root, a directory or a file
// that holds the first `length` bytes of an inode's data.
struct DiskEntry {
  bool directory = false;
  int inode = -1;
  size_t length = 0;
  friend bool operator==(const DiskEntry&, const DiskEntry&) = default;
};
using DiskState = std::map<std::string, DiskEntry>;

class PowerCutModel {
 public:
  // Takes the tree under root as it stands, all of it on the disk. Paths of
  // the calls are read relative to root (the run's working directory).
  explicit PowerCutModel(const std::string& root);

  void record(const FsCall& call);
  const DiskState& initial() const { return initial_; }
  size_t calls() const { return calls_.size(); }

  // The states a power cut may leave after the first `cut` calls: nothing
  // lost; everything not covered lost; the journal kept up to each of its
  // uncovered entries; one directory's uncovered entries lost; with data
  // not yet synced kept, lost or kept by half.
  std::vector<DiskState> states_after(size_t cut) const;

  // The bytes an entry holds.
  std::string_view content(const DiskEntry& e) const {
    return std::string_view(data_[size_t(e.inode)]).substr(0, e.length);
  }

  // Writes a state under dir (which must not exist).
  void materialize(const DiskState& state, const std::string& dir) const;

 private:
  struct Call {
    FsOp op;
    host::NativeHandle file;
    std::string path, to;
    std::string dir;  // whose sync makes it durable: of path, or of to for a rename
    int inode;        // Create: the inode it makes
    size_t size;      // Write
  };
  struct Replay;
  Replay replay(size_t cut) const;

  DiskState initial_;
  std::vector<std::string> data_;  // by inode: everything ever written to it
  std::vector<Call> calls_;
  std::map<host::NativeHandle, int> open_;  // file -> inode, while recording
};

}  // namespace haldrun::testing
