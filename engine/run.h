// The engine as the installer and haldrun-pack reach it: a run of a payload
// and what it hands back, and the checks' verdicts that haldrun-pack verify
// shares with the run. console/ and pack/ include this header of the engine
// and no other (pack/ takes engine/format/ as well); everything behind it
// may change without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format/format.h"
#include "host/dos_path.h"
#include "host/error.h"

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

// A run that shows nothing and waits for no key: it keeps the error text,
// with the system's error number of the host call that failed last (the
// one that raised it, when a call of the host did), for the caller to judge.
class SilentRunIO : public RunIO {
 public:
  void progress(std::string_view) override {}
  void error(std::string_view text) override {
    errors += text;
    reason = host::last_error().code;
  }
  void wait_key() override {}

  std::string errors;
  int reason = 0;
};

// What the run took in from its old files, for haldrun-pack apply --stats.
struct SourceStats {
  uint64_t source_bytes = 0;  // sizes of the files opened as sources
  uint64_t bytes_read = 0;    // read from old files; a mapping counts whole
};

// The exit code of a run that an error stopped.
inline constexpr int kPatchAbortExitCode = 255;

// A whole run as the installer and haldrun-pack start it: runs the payload
// of payload_path (empty: the running program's own file). An abort's text
// goes to io.error; the result is the exit code, 0 after OP_END or
// kPatchAbortExitCode. A destination_host names the directory
// destination_dir stands for as it exists on the disk (see
// PathResolver::pin); empty, it is looked up. stats, when given, receives
// what the run read of its old files, whatever the ending.
int execute_payload(RunIO& io, std::string destination_dir, std::string payload_path,
                    const std::string& destination_host = "", SourceStats* stats = nullptr);

// The DestinationDir of what was typed at the prompt (CP437): a-z become
// capitals and one backslash is appended.
std::string destination_dir_of(std::string_view typed);

// The checks' decisions, the same for the run and for haldrun-pack verify.
// The stamp of a DOS path; (0, 0) when it cannot be opened for reading.
FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths = nullptr);
// OP_FIND_SOURCE: a looked-for file is there when it opens for reading.
bool source_present(host::PathResolver& paths, std::string_view dos_path);
// OP_CHECK_SOURCE: what the stamp found says of a file. A file at both
// stamps is the old version; when the two stamps are one, it is a file the
// run reads as the source of others and leaves as it is (Kept).
enum class SourceVerdict { Old, Kept, AlreadyNew, Different };
SourceVerdict judge_source(FileStamp found, FileStamp old_stamp, FileStamp new_stamp);
// OP_NEED_SPACE: the free bytes where the DestinationDir lies, if known.
std::optional<uint64_t> free_space(host::PathResolver& paths, std::string_view destination);
inline bool space_enough(uint64_t free, uint32_t required) { return free >= required; }
// After the checks: the installation is finished when every file checked
// is at its new stamp, or kept with one at least new, and none that the
// payload installs is missing (asked only then: the run walks its payload
// for it).
template <typename InstallMissing>
bool checks_say_finished(size_t checked, size_t already_new, size_t kept, InstallMissing some_install_missing) {
  return already_new > 0 && already_new + kept == checked && !some_install_missing();
}

}  // namespace haldrun
