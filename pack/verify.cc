// haldrun-pack verify: what the installer's checks would find in DIR, from
// reading alone.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/file_stamp.h"
#include "engine/run/preflight.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "host/text_out.h"
#include "host/dos_path.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/destination.h"
#include "pack/disassembler.h"
#include "pack/exit_codes.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

// Payload strings may hold control bytes: they are shown, never sent.
std::string utf8(const std::string& cp437) { return host::shown_utf8(cp437); }

// A path of the run as shown: DIR as typed ("g1/game") joined to the
// payload's names ("GAME\GAME.EXE"), with one separator throughout, the
// backslash of the installer's own texts.
std::string shown_path(std::string cp437) {
  for (char& c : cp437)
    if (c == '/') c = '\\';
  return utf8(cp437);
}

std::string stamp_text(FileStamp s) { return pack::stamp_text(s.length, s.crc, ", "); }

// Reports each check in the installer's order and remembers the first one
// that would stop the run.
class Verifier {
 public:
  explicit Verifier(const Destination& destination) : destination_(destination.dos) {
    if (!destination.exact.empty()) paths_.pin(destination.dos, destination.exact);
  }

  void find_source(const Command& c) {
    for (size_t i = 1; i < c.strings.size(); ++i) {
      std::string path = destination_ + c.strings[i];
      bool present = source_present(paths_, path);
      std::printf("find   %s: %s\n", shown_path(path).c_str(), present ? "present" : "missing");
      if (!present)
        stop(std::string("'")
                 .append(shown_path(path))
                 .append("' is missing; the installer says \"")
                 .append(utf8(c.strings[0]))
                 .append("\""));
    }
  }

  // The run's own verdict on each file; a missing file stamps (0, 0), and
  // only then is it opened once more, to say so.
  void check_source(const Command& c) {
    std::string path = destination_ + c.strings[0];
    FileStamp old_stamp{c.numbers[0], c.numbers[1]}, new_stamp{c.numbers[2], c.numbers[3]};
    std::string where = shown_path(path);
    FileStamp found = file_stamp(path, &paths_);
    SourceVerdict verdict = judge_source(found, old_stamp, new_stamp);
    ++checked_;
    if (found == FileStamp{} && !source_present(paths_, path)) {
      std::printf("check  %s: missing (the old version has %s)\n", where.c_str(), stamp_text(old_stamp).c_str());
      // An empty old or new version has the stamp of a missing file, and the
      // check passes (the run counts the file as old or as already new); the
      // run then stops if a block reads it, as its OP_OPEN_SOURCE cannot open it.
      if (verdict == SourceVerdict::Different) {
        stop("'" + where + "' is missing");
        return;
      }
      if (verdict == SourceVerdict::AlreadyNew) already_updated_.push_back(where);
      missing_checked_.push_back(c.strings[0]);
      return;
    }
    switch (verdict) {
      case SourceVerdict::Old:
        std::printf("check  %s: the old version (%s), ready to update\n", where.c_str(), stamp_text(found).c_str());
        still_old_.push_back(where);
        break;
      case SourceVerdict::Kept:
        std::printf("check  %s: as it is (%s), read and kept\n", where.c_str(), stamp_text(found).c_str());
        ++kept_;
        break;
      case SourceVerdict::AlreadyNew:
        std::printf("check  %s: already updated (%s)\n", where.c_str(), stamp_text(found).c_str());
        already_updated_.push_back(where);
        break;
      case SourceVerdict::Different:
        std::printf("check  %s: different: found %s, expected %s (old) or %s (new)\n", where.c_str(),
                    stamp_text(found).c_str(), stamp_text(old_stamp).c_str(), stamp_text(new_stamp).c_str());
        stop("'" + where + "' is neither the old version nor the new one");
        break;
    }
  }

  void need_space(const Command& c) {
    uint32_t required = c.numbers[0];
    auto free = free_space(paths_, destination_);
    if (!free) {
      std::printf("space  the free space of %s cannot be found\n", shown_path(destination_).c_str());
      stop("the free space cannot be found");
      return;
    }
    bool enough = space_enough(*free, required);
    std::printf("space  %llu bytes free, the run needs %u: %s\n", (unsigned long long)*free, required,
                enough ? "enough" : "too little");
    if (!enough) stop("there is too little free space");
  }

  // A name that leads outside DIR stops the run at its command, whatever
  // the checks found; it is reported wherever it stands.
  bool names_outside(const Command& c) {
    auto name = name_outside(c);
    if (!name) return false;
    std::string where = shown_path(destination_ + *name);
    std::printf("name   %s: outside the game directory (command %zu, %s)\n", where.c_str(), c.index,
                kOpcodeInfo[c.opcode].name);
    if (!outside_)
      outside_ = "command " + std::to_string(c.index) + " names '" + where + "', outside the game directory";
    return true;
  }

  // A block that reads a missing file whose check passed.
  void open_source(const Command& c) {
    for (const std::string& name : missing_checked_)
      if (name == c.strings[0] && !halfway_reason_)
        halfway_reason_ = "'" + shown_path(destination_ + name) + "' is missing, and a block reads it";
  }

  // The installer finishes an interrupted update: files already new are
  // passed over. With every one of them new, it does so only while a file
  // that the payload installs is missing; otherwise the game is updated.
  bool all_checked_new() const { return !already_updated_.empty() && already_updated_.size() + kept_ == checked_; }
  void install(const Command& c) {
    std::string path = destination_ + c.strings[1];
    if (!host::path_id(paths_.to_host(path))) not_yet_created_.push_back(shown_path(path));
  }

  int verdict() {
    if (checks_say_finished(checked_, already_updated_.size(), kept_, [&] { return !not_yet_created_.empty(); }))
      stop("'" + already_updated_[0] + "' is already updated");
    if (outside_ && !stop_reason_) {
      std::printf("\nthe installer would stop at %s\n", outside_->c_str());
      return kWorkFailed;
    }
    if (stop_reason_) {
      std::printf("\nthe installer would stop before writing anything: %s\n", stop_reason_->c_str());
      return kWorkFailed;
    }
    if (halfway_reason_) {
      std::printf("\nthe installer would start its writes and stop halfway: %s\n", halfway_reason_->c_str());
      return kWorkFailed;
    }
    if (already_updated_.empty()) {
      std::printf("\nthe installer would start its writes\n");
      return 0;
    }
    std::printf("\nthe installer would finish an interrupted update: %zu of %zu files already updated\n",
                already_updated_.size(), checked_ - kept_);
    for (const std::string& f : already_updated_) std::printf("  already updated  %s\n", f.c_str());
    for (const std::string& f : still_old_) std::printf("  to update        %s\n", f.c_str());
    for (const std::string& f : not_yet_created_) std::printf("  missing          %s\n", f.c_str());
    return 0;
  }

 private:
  std::vector<std::string> already_updated_, still_old_, not_yet_created_;  // as shown
  void stop(const std::string& reason) {
    if (!stop_reason_) stop_reason_ = reason;
  }

  std::string destination_;
  host::PathResolver paths_;
  std::vector<std::string> missing_checked_;  // names, as the payload spells them
  size_t checked_ = 0;                        // files OP_CHECK_SOURCE names
  size_t kept_ = 0;                           // of those, sources found as they are
  std::optional<std::string> stop_reason_;
  std::optional<std::string> outside_;
  std::optional<std::string> halfway_reason_;  // the checks pass, a later command fails
};

int verify(const std::string& file, const Destination& destination) {
  PayloadImage image = load_payload(file);
  if (image.stamp_refused()) refuse_stamp(image, file);
  CommandWalker walker(image);
  Verifier verifier(destination);
  bool checking = true;  // until the first command that writes
  while (auto c = walker.next()) {
    if (verifier.names_outside(*c) || c->opcode == OP_MESSAGE) continue;
    if (checking && c->opcode == OP_FIND_SOURCE) verifier.find_source(*c);
    else if (checking && c->opcode == OP_CHECK_SOURCE) verifier.check_source(*c);
    else if (checking && c->opcode == OP_NEED_SPACE) verifier.need_space(*c);
    else checking = false;
    if (c->opcode == OP_OPEN_SOURCE) verifier.open_source(*c);
    // Whether an update whose files are all new is finished: what it installs.
    if (c->opcode == OP_INSTALL && verifier.all_checked_new()) verifier.install(*c);
  }
  return verifier.verdict();
}

}  // namespace

int run_verify(int argc, char** argv) {
  auto args = parse_arguments(argc, argv, {}, 2);
  if (!args) return kUsageError;
  auto destination = destination_from_argument(args->positional[1]);
  if (!destination) {
    complain("DIR '" + args->positional[1] + "' holds a character that code page 437 lacks");
    return kUsageError;
  }
  return verify(args->positional[0], *destination);
}

const Subcommand kVerify = {
    "verify",
    "verify FILE DIR",
    "say whether the installer's checks would pass on a directory",
    "Reads the payload carried by FILE and runs, against the game directory\n"
    "DIR, only what the installer reads before it writes: the files that\n"
    "OP_FIND_SOURCE looks for, the stamp of each file OP_CHECK_SOURCE names,\n"
    "and the free space OP_NEED_SPACE asks for. Every file is reported: present\n"
    "or missing, the old version, already updated, or different (found length\n"
    "and CRC against the expected ones). Nothing is written. DIR is taken as\n"
    "the installer's prompt takes it (see haldrun-pack apply --help). A\n"
    "payload unlike the stamp record its installer carries is refused, as\n"
    "the installer refuses it.\n"
    "\n"
    "Some files already updated and none different is an interrupted update,\n"
    "which the installer finishes: the files in each state are named. When\n"
    "every one is updated, it finishes only while a file that the payload\n"
    "installs is missing; otherwise the game is already updated.\n"
    "\n"
    "exit status: 0 when the installer would start its writes or finish an\n"
    "interrupted update, 1 when it would stop at a check, or halfway at a\n"
    "missing file that a block reads although the checks pass (or FILE is\n"
    "unreadable or damaged), 2 for a bad command line.\n",
    run_verify,
};

}  // namespace haldrun::pack
