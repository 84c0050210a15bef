// Everything a patch run shares between its commands, in one place.
#pragma once

#include <string>
#include <string_view>

#include "engine/file_stamp.h"
#include "engine/files.h"
#include "engine/payload.h"
#include "host/dir_lock.h"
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

struct RunState {
  explicit RunState(RunIO& io_, std::string destination_dir)
      : io(io_), destination(std::move(destination_dir)) {}

  RunIO& io;
  std::string destination;  // DestinationDir: CP437, ends with a backslash
  CrcTable crc_table{};
  PayloadReader payload;
  SourceFile source;
  TargetFile target;
  std::string target_path;  // full DOS path of the latest target
  host::PathResolver paths;  // DOS paths to the disk, directories remembered
  host::DirectoryLock destination_lock;  // held from the first look at the game directory
};

}  // namespace haldrun
