// Everything a patch run shares between its commands, in one place.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/edit/copy_crew.h"
#include "engine/files/file_stamp.h"
#include "engine/files/files.h"
#include "engine/files/old_file.h"
#include "engine/run/payload.h"
#include "host/dir_lock.h"
#include "engine/run/resume.h"
#include "host/dos_path.h"

namespace haldrun {

// What the run needs from whoever shows it: the installer's screen, or the
// plain streams of haldrun-pack. Texts are CP437, and they carry names and
// messages from the payload: "\n" (and "\r\n") is their one control, and
// every other byte below 32, and 127, is to be shown as its glyph, never
// sent to a terminal as it is.
class RunIO {
 public:
  virtual ~RunIO() = default;
  virtual void progress(std::string_view text) = 0;  // standard output, unbuffered
  virtual void error(std::string_view text) = 0;     // standard error, line end included
  virtual void wait_key() = 0;                       // after the key prompt
};

// A DOS path, the host path it resolved to, and what stood there (nullopt:
// not looked at, or nothing).
struct SeenName {
  std::string dos_path;
  std::string host_path;
  std::optional<host::Entry> entry;
};

struct RunState {
  explicit RunState(RunIO& io_, std::string destination_dir) : io(io_), destination(std::move(destination_dir)) {}

  RunIO& io;
  std::string destination;  // DestinationDir: CP437, ends with a backslash
  PayloadReader payload;
  KeptOldFiles kept_old_files;  // stamped, waiting for their OPEN_SOURCE
  SourceStats source_stats;
  SourceFile source;
  TargetFile target;
  CopyCrew copy_crew;                    // the copies from a large old file, side by side
  std::string target_path;               // full DOS path of the latest target
  host::PathResolver paths;              // DOS paths to the disk, directories remembered
  host::DirectoryLock destination_lock;  // held from the first look at the game directory
  ResumeState resume;                    // what the checks found, and a block passed over
  bool line_begun = false;               // the last text shown ended without a line end
  // Leading parts of DOS paths known to be directories: no mkdir is tried
  // for them again.
  std::unordered_set<std::string> known_dirs;
  // Host directories whose entries the run changed (a rename into them, a
  // directory made in them): all synced once before the run ends well.
  std::set<std::string> changed_dirs;
  // DOS paths (lowered) of the old files opened as the source of another
  // file than themselves: before one of them is replaced, the installs
  // that read it are made to last, so no power cut keeps the replacement
  // and loses a file that only its old version could make again.
  std::set<std::string> read_for_others;
  // What the run saw last at the temporary that OP_CLOSE_TARGET checked and
  // at the name that OP_OPEN_SOURCE opened: the OP_INSTALL that follows
  // takes these rather than look again. Each lives until the next
  // OP_OPEN_TARGET or OP_INSTALL, the commands that change names.
  std::optional<SeenName> closed_target, opened_source;
};

}  // namespace haldrun
