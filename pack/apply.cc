// haldrun-pack apply: the installer's patch run without its dialogue.
#include <cstdio>
#include <optional>
#include <string>

#include "engine/run/commands.h"
#include "engine/files/old_file.h"
#include "engine/run/run_state.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "host/terminal.h"
#include "host/text_out.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/destination.h"
#include "pack/exit_codes.h"

namespace haldrun::pack {

namespace {

// Progress goes out line by line wherever it may be read as it comes (a
// file too: a run killed halfway leaves every line of its work); to a null
// device it is gathered and written in large pieces, two system calls a
// file fewer. What is gathered goes out before any error line and at the
// end, so the two streams keep their order.
class PlainRunIO : public RunIO {
 public:
  ~PlainRunIO() override { flush(); }
  void progress(std::string_view text) override {
    if (live_) return host::write_shown_lines(host::standard_output(), text);
    gathered_ += host::shown_lines_utf8(text);
    if (gathered_.size() >= kGatherBytes) flush();
  }
  void error(std::string_view text) override {
    flush();
    host::write_shown_lines(host::standard_error(), text);
  }
  void wait_key() override {}
  void flush() {
    if (!gathered_.empty()) host::write_stream(host::standard_output(), gathered_);
    gathered_.clear();
  }

 private:
  static constexpr size_t kGatherBytes = 64 * 1024;
  bool live_ = host::is_read_live(host::standard_output());
  std::string gathered_;
};

// What the run read of its old files against their size: one line on
// standard error.
void report_source_reads(const SourceStats& stats) {
  char line[160];
  double times = stats.source_bytes ? double(stats.bytes_read) / double(stats.source_bytes) : 0.0;
  std::snprintf(line, sizeof line, "haldrun-pack: read %llu bytes of old files of %llu bytes (%.2fx)\n",
                (unsigned long long)stats.bytes_read, (unsigned long long)stats.source_bytes, times);
  host::write_text(host::standard_error(), line);
}

}  // namespace

int run_apply(int argc, char** argv) {
  auto args = parse_arguments(argc, argv, {}, 2, {"--stats"}, "FILE and DIR");
  if (!args) return kUsageError;
  const std::string& file = args->positional[0];
  const std::string& dir = args->positional[1];
  auto destination = destination_from_argument(dir);
  if (!destination) {
    complain("DIR '" + dir + "' holds a character that code page 437 lacks");
    return kUsageError;
  }
  // A pipe could hold the run forever; a missing file is the run's own
  // "couldn't open". An empty name would be the run's own program file.
  if (file.empty()) {
    complain("cannot open '': No such file or directory");
    return kWorkFailed;
  }
  auto entry = host::look_through(file);
  if (entry && entry->kind != host::Entry::Kind::File) {
    complain("'" + file + "' is not a regular file");
    return kWorkFailed;
  }
  PlainRunIO io;
  SourceStats stats;
  int code = execute_payload(io, destination->dos, file, destination->exact, &stats);
  io.flush();
  if (args->has("--stats")) report_source_reads(stats);
  return code;
}

const Subcommand kApply = {
    "apply",
    "apply [--stats] FILE DIR",
    "run a payload against a directory, as the installer would",
    "Runs the payload carried by FILE (an installer with its payload attached,\n"
    "or a bare payload: data stream, command stream and trailer) against the\n"
    "game directory DIR, exactly as the installer does after its prompt.\n"
    "A DIR that names an existing directory exactly as typed is that\n"
    "directory. Otherwise DIR is taken as the prompt takes it: a-z become\n"
    "capitals and one backslash is appended; a leading drive such as C: is\n"
    "the current directory, and existing names match without regard to case.\n"
    "The texts of the run show DIR as the prompt makes it, in capitals.\n"
    "\n"
    "The progress lines go to standard output and an error to standard error,\n"
    "as the installer writes them; no key is awaited. --stats adds one line\n"
    "on standard error after the run: the bytes read from the old files and\n"
    "their size.\n"
    "\n"
    "exit status: 0 when the payload ran to its end, 255 after an error of the\n"
    "run, 1 when FILE is not a regular file, 2 for a bad command line.\n",
    run_apply,
};

}  // namespace haldrun::pack
