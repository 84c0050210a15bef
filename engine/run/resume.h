// Taking up an interrupted run: the OP_CHECK_SOURCE files that are already
// at their new stamp, and the update blocks of those files, which are passed
// over. Stamps decide; nothing is counted as done unless the final name
// holds the stamp that the block itself records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/format/format.h"

namespace haldrun {

struct RunState;

struct ResumeState {
  struct NewFile {
    std::string path;  // full DOS path
    FileStamp stamp;
  };
  size_t checked = 0;                // files named by OP_CHECK_SOURCE so far
  std::vector<NewFile> already_new;  // those found at their new stamp
  size_t kept = 0;                   // those the payload reads and keeps, found as they are

  // The update block being passed over, from its OP_OPEN_SOURCE to its
  // OP_INSTALL; its target takes the edits' bytes and keeps nothing.
  struct Pass {
    NewFile file;
    bool own = true;  // the file the block rebuilds, not a source of another one
    bool target_closed = false;
    FileStamp expected;  // what the block's OP_CLOSE_TARGET records
  };
  std::optional<Pass> pass;
};

// OP_CHECK_SOURCE found path at its new stamp.
void note_already_new(RunState& run, std::string path, FileStamp stamp);

// After the last OP_CHECK_SOURCE of a row. When every file checked is at its
// new stamp and every file the payload installs exists, the installation is
// finished: "fichier déjà mis à jour". Otherwise the run goes on.
void settle_checks(RunState& run);

// OP_OPEN_SOURCE of path, with the block's target open: when path was found
// at its new stamp, the block is passed over from here on. own: path is the
// block's own file (its first source, which begins its progress line), not
// an old file it is built from, which an earlier run replaced once the
// blocks that read it were done. True if the block is passed over.
bool begin_pass_over(RunState& run, const std::string& path, bool own);

// True while the block passed over has not reached its OP_CLOSE_TARGET.
bool target_passed_over(const RunState& run);
// OP_CLOSE_TARGET of that block: the stamp it records must be the one its
// own file was found at (a block passed over for its source is judged at its
// OP_INSTALL).
void close_passed_target(RunState& run, FileStamp expected);

// OP_INSTALL of that block: "completed" when the final name already holds
// the block's stamp, "couldn't install" otherwise. False if no block is
// being passed over.
bool install_passed_over(RunState& run, const std::string& to);

// A new block starts: whatever was passed over is over.
void end_pass_over(RunState& run);

}  // namespace haldrun
