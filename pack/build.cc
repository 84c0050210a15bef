// haldrun-pack build: the payload that turns OLD_DIR into NEW_DIR.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "engine/format/format.h"
#include "engine/format/payload_packer.h"
#include "host/cp437.h"
#include "host/disk.h"
#include "host/terminal.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/exit_codes.h"
#include "pack/installer_file.h"
#include "pack/interrupts.h"
#include "pack/old_files.h"
#include "pack/output_file.h"
#include "pack/pack_error.h"
#include "pack/payload_builder.h"
#include "pack/plan.h"
#include "pack/self_check.h"
#include "pack/source_choice.h"
#include "pack/space.h"

namespace haldrun::pack {

namespace {

// It ends in a newline already, so texts_from adds none to it.
constexpr char kDefaultHeading[] = "HALDRUN update\n\n";  // a blank line under it
constexpr char kDefaultMissing[] = "couldn't find files to patch";
// The installer copies this message into 80 bytes before it checks.
constexpr size_t kMaxMissingMessage = 79;

// Converts one text of the command line, or throws with the option's name in the message. The
// lengths checked by texts_from are therefore counted in code page 437 bytes: an "é" is two bytes
// in UTF-8 but one here.
std::string cp437_or_refuse(const std::string& text, const char* what) {
  auto cp437 = host::utf8_to_cp437(text);
  if (!cp437) throw PackError(std::string(what) + " holds a character that code page 437 lacks");
  return *cp437;
}

// Both texts are converted first, then completed, then measured, so the limits hold for the bytes
// that go into the payload and not for what was typed.
PayloadTexts texts_from(const Arguments& args) {
  PayloadTexts texts;
  const std::string* heading = args.option("--heading");
  texts.heading = cp437_or_refuse(heading ? *heading : kDefaultHeading, "--heading");
  // The heading must end its line. The newline is added before the length check and counts: 127
  // bytes typed without one become 128 and are refused.
  if (texts.heading.empty() || texts.heading.back() != '\n') texts.heading += '\n';
  if (texts.heading.size() > 127) throw PackError("--heading is longer than the installer's 127 bytes");
  const std::string* missing = args.option("--missing-message");
  // The installer takes the message as a format: "%%" writes one "%".
  for (char c : cp437_or_refuse(missing ? *missing : kDefaultMissing, "--missing-message")) {
    // The first "%" is added here and the second by the next line: "100% sure" becomes "100%%
    // sure".
    if (c == '%') texts.missing_message += '%';
    texts.missing_message += c;
  }
  // The doubled signs count towards the limit: 40 "%" alone make 80 bytes and are refused.
  if (texts.missing_message.size() > kMaxMissingMessage)
    throw PackError("--missing-message is longer than the installer's 79 bytes");
  return texts;
}

// A bare name such as "game.pay" has no parent path and gives ".", while "out/game.pay" gives
// "out".
std::string directory_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Compares the identity of the files, not their names, so another name for the same file is
// recognised. If either one cannot be identified, the answer is no.
bool is_standard_output(const std::string& path) {
  auto named = host::path_id(path);
  auto standard = host::stream_identity(host::standard_output());
  return named && standard && named->same_file_as(*standard);
}

// Compares whole path components, not characters: "/games/old2/x" is not inside "/games/old", but
// "/games/old/x" is. A path equal to dir counts as inside. Both paths should be resolved first,
// since ".." is compared as a plain name.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

// An output inside a tree would overwrite one of its files, or be carried
// by the next build as a file of the game.
void refuse_output_inside(const std::string& out, const std::string& old_dir, const std::string& new_dir) {
  auto where = host::resolved_path(out);
  if (!where) return;  // the write will say what is wrong with it
  // Both trees are checked the same way; one whose real path cannot be found is passed over here.
  for (const auto& [dir, which] : {std::pair{old_dir, "OLD_DIR"}, std::pair{new_dir, "NEW_DIR"}}) {
    auto tree = host::real_path(dir);
    if (tree && lies_inside(*where, *tree))
      throw PackError("-o '" + out + "' lies inside " + which + " '" + dir + "'; write the payload elsewhere");
  }
}

// Checks the output name and the texts first, then plans, chooses sources, builds, compresses if
// asked, runs the self-check, and only then writes. An exception on the way thus leaves before the
// output is written. The caller must have made sure that -o was given, as out is dereferenced
// without a test.
int build(const Arguments& args) {
  const std::string& old_dir = args.positional[0];
  const std::string& new_dir = args.positional[1];
  const std::string* out = args.option("-o");
  refuse_directory_output(*out);
  refuse_output_inside(*out, old_dir, new_dir);
  PayloadTexts texts = texts_from(args);
  const std::string* installer = args.option("--installer");
  bool compress = args.has("--compress");
  if (compress) require_compression();
  // The installer is read and refused before the long work, and kept: the
  // one checked is the one attached.
  std::optional<std::vector<uint8_t>> image;
  // The second argument is where attach passes its --replace; build has no such option, so it is
  // fixed to false.
  if (installer) image = installer_image(*installer, false);
  Plan plan = make_plan(old_dir, new_dir, args.values("--find"));
  // This has to come before the warnings, the totals and the build, which all read the plan as it
  // stands after the sources are chosen.
  choose_sources(plan, old_dir, new_dir, compress);
  // Warnings are printed and the build goes on; they do not change the exit status.
  for (const std::string& w : plan.warnings) complain("warning: " + w);
  for (const std::string& w : long_name_warnings(plan.long_names, args.has("--verbose"))) complain("warning: " + w);
  // Such a payload runs to its end on any directory and says it installed.
  if (plan.blocks.empty()) complain("warning: the payload changes nothing");
  // The totals for the progress display. An updated file counts with its old size and a new one
  // with its full size: an update from 10 MB to 12 MB and a new file of 3 MB give a work of 13 MB.
  size_t updates = 0;
  uint64_t work = 0;
  for (const FileBlock& b : plan.blocks) {
    updates += b.update;
    work += b.update ? b.old_size : b.new_size;
  }
  BuiltPayload payload;
  {
    // The inner block ends the life of progress as soon as the payload is built, before the
    // compression, the check and the summary line.
    Progress progress(plan.blocks.size(), work);
    payload = build_payload(plan, old_dir, new_dir, texts, file_system_block(new_dir), compress, progress);
  }
  // Taken now because compression replaces payload.bytes; the summary shows both sizes.
  size_t plain_size = payload.bytes.size();
  // The check runs the bytes that are written, decoder and all.
  if (compress) payload.bytes = compress_payload_with_differences(payload.bytes, OldTreeFiles(plan, old_dir));
  // Runs before the output is touched, so a payload that fails the check by an exception is never
  // written. The output's own directory is handed over as a possible place for the scratch copy.
  self_check(payload.bytes, plan, old_dir, new_dir,
             scratch_parent_for(plan, old_dir, payload.bytes.size(), payload.space, directory_of(*out)));
  // Written onto standard output (-o /dev/stdout), the payload is all that
  // goes there; the summary takes stderr.
  std::FILE* summary = is_standard_output(*out) ? stderr : stdout;
  // With --installer the payload goes behind the image read earlier, which is moved away here;
  // without it the bare payload is written as a plain file with no execute permission.
  if (image) write_installer(std::move(*image), payload.bytes, *out);
  else write_output(*out, payload.bytes, 0644);
  std::string compressed = compress ? " (" + std::to_string(plain_size) + " uncompressed)" : "";
  // Each block is either an update or a new file, so the created ones are the rest: 10 blocks with
  // 7 updates print "7 files updated, 3 created".
  std::fprintf(summary, "%s: %zu files updated, %zu created, %zu unchanged; payload %zu bytes%s; needs %u bytes free\n",
               out->c_str(), updates, plan.blocks.size() - updates, plan.unchanged.size(), payload.bytes.size(),
               compressed.c_str(), payload.space);
  return 0;
}

}  // namespace

// Settles what can be judged from the command line alone and returns kUsageError for it, before
// any tree is read; build does the rest.
int run_build(int argc, char** argv) {
  watch_interrupts();  // before any thread
  auto args = parse_arguments(argc, argv, {"-o", "--heading", "--missing-message", "--installer", "--find"}, 2,
                              {"--verbose", "--compress"});
  if (!args) return kUsageError;
  // build dereferences this option, so its absence must be caught here.
  if (!args->option("-o")) {
    complain("build needs -o PAYLOAD (try haldrun-pack build --help)");
    return kUsageError;
  }
  // Every --find counts, also one that repeats a name, since the parser keeps each value given.
  if (size_t finds = args->values("--find").size(); finds > kMaxFindSourceNames) {
    complain("--find is given " + std::to_string(finds) + " times; the installer looks for at most " +
             std::to_string(kMaxFindSourceNames) + " files");
    return kUsageError;
  }
  return build(*args);
}

// The limits and defaults in the help text are written out by hand: a change to kDefaultHeading,
// kDefaultMissing, kMaxMissingMessage or kMaxFindSourceNames has to be repeated here.
const Subcommand kBuild = {
    "build",
    "build OLD_DIR NEW_DIR -o PAYLOAD [--heading TEXT] [--missing-message TEXT] [--installer INSTALLER]\n"
    "                          [--find NAME]... [--verbose] [--compress]",
    "make the payload that turns the tree OLD_DIR into NEW_DIR",
    "Compares the game trees OLD_DIR and NEW_DIR and writes a payload that\n"
    "turns the one into the other: the heading, an OP_FIND_SOURCE naming up to\n"
    "three of the files it updates, one OP_CHECK_SOURCE per updated file, the\n"
    "free space the run needs, then a block per file that changes (rebuilt\n"
    "from the old file) or is new (written whole), and OP_END. Unchanged files\n"
    "are left out. A changed or new file may be rebuilt from one or two other\n"
    "old files that it resembles more (a file renamed, the same file in a twin\n"
    "tree, a merged archive), where that costs a fifth less (with --compress,\n"
    "plain and packed); those files are checked too, and read before their\n"
    "own blocks replace them. Before it writes PAYLOAD it runs the payload on\n"
    "a scratch copy of the files it reads in OLD_DIR (in $TMPDIR or /dev/shm\n"
    "when they have room, else beside PAYLOAD) and compares every result with\n"
    "NEW_DIR. PAYLOAD is written beside its final name and renamed over it, so\n"
    "a failure or a signal leaves it as it was (a device or a fifo is written\n"
    "through); it may not lie inside OLD_DIR or NEW_DIR. The summary line goes to\n"
    "standard output, or to standard error when PAYLOAD is standard output.\n"
    "\n"
    "  -o PAYLOAD               where to write it (a file, not a directory)\n"
    "  --heading TEXT           the run's first line (default \"HALDRUN update\" and a blank line)\n"
    "  --missing-message TEXT   the error for a wrong directory (default\n"
    "                           \"couldn't find files to patch\"), at most 79 bytes\n"
    "  --installer INSTALLER    attach the payload to a copy of INSTALLER and\n"
    "                           write that, executable, to PAYLOAD\n"
    "  --find NAME              a file of OLD_DIR (a path under it) that must be\n"
    "                           present for the run to start; up to three. By\n"
    "                           default the installer looks for up to three of\n"
    "                           the files it updates, else unchanged ones\n"
    "  --verbose                one warning per name over 33 bytes (past three,\n"
    "                           they are summed up in one line)\n"
    "  --compress               write the payload compressed (zstd): both streams\n"
    "                           packed, decoded by the installer as it runs; each\n"
    "                           file's edits are those that pack smallest\n"
    "\n"
    "Names travel relative to the game directory, with \"\\\" between parts, in\n"
    "code page 437. Files only in OLD_DIR cannot be removed: each is a warning.\n"
    "A file whose old version is empty is written whole, as a new one is, so\n"
    "the run does not need it; a payload that looks for no file is a warning,\n"
    "and so is one that changes nothing.\n"
    "Symbolic links and special files cannot be carried: unchanged ones are\n"
    "left alone, any other is an error. Texts are taken in UTF-8.\n"
    "\n"
    "exit status: 0 when PAYLOAD is written, 1 when the work failed (nothing is\n"
    "written), 2 for a bad command line.\n",
    run_build,
};

}  // namespace haldrun::pack
