// haldrun-pack build: the payload that turns OLD_DIR into NEW_DIR.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "host/cp437.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/installer_file.h"
#include "pack/pack_error.h"
#include "pack/payload_builder.h"
#include "pack/plan.h"
#include "pack/self_check.h"
#include "pack/space.h"

namespace haldrun::pack {

namespace {

constexpr char kDefaultHeading[] = "HALDRUN update\n\n";  // a blank line under it
constexpr char kDefaultMissing[] = "couldn't find files to patch";
// The installer copies this message into 80 bytes before it checks.
constexpr size_t kMaxMissingMessage = 79;

std::string cp437_or_refuse(const std::string& text, const char* what) {
  auto cp437 = host::utf8_to_cp437(text);
  if (!cp437) throw PackError(std::string(what) + " holds a character that code page 437 lacks");
  return *cp437;
}

PayloadTexts texts_from(const Arguments& args) {
  PayloadTexts texts;
  const std::string* heading = args.option("--heading");
  texts.heading = cp437_or_refuse(heading ? *heading : kDefaultHeading, "--heading");
  if (texts.heading.empty() || texts.heading.back() != '\n') texts.heading += '\n';
  if (texts.heading.size() > 127) throw PackError("--heading is longer than the installer's 127 bytes");
  const std::string* missing = args.option("--missing-message");
  // The installer takes the message as a format: "%%" writes one "%".
  for (char c : cp437_or_refuse(missing ? *missing : kDefaultMissing, "--missing-message")) {
    if (c == '%') texts.missing_message += '%';
    texts.missing_message += c;
  }
  if (texts.missing_message.size() > kMaxMissingMessage)
    throw PackError("--missing-message is longer than the installer's 79 bytes");
  return texts;
}

std::string directory_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

int build(const Arguments& args) {
  const std::string& old_dir = args.positional[0];
  const std::string& new_dir = args.positional[1];
  const std::string* out = args.option("-o");
  PayloadTexts texts = texts_from(args);
  Plan plan = make_plan(old_dir, new_dir);
  for (const std::string& w : plan.warnings) complain("warning: " + w);
  for (const std::string& w : long_name_warnings(plan.long_names, args.option("--verbose") != nullptr))
    complain("warning: " + w);
  size_t updates = 0;
  uint64_t work = 0;
  for (const FileBlock& b : plan.blocks) {
    updates += b.update;
    work += b.update ? b.old_size : b.new_size;
  }
  BuiltPayload payload;
  {
    Progress progress(plan.blocks.size(), work);
    payload = build_payload(plan, old_dir, new_dir, texts, file_system_block(new_dir), progress);
  }
  self_check(payload.bytes, plan, old_dir, new_dir, scratch_parent_for(plan, payload.space, directory_of(*out)));
  if (const std::string* installer = args.option("--installer"))
    write_installer(*installer, payload.bytes, *out);
  else
    write_output(*out, payload.bytes, 0644);
  std::printf("%s: %zu files updated, %zu created, %zu unchanged; payload %zu bytes; needs %u bytes free\n",
              out->c_str(), updates, plan.blocks.size() - updates, plan.unchanged.size(), payload.bytes.size(),
              payload.space);
  return 0;
}

}  // namespace

int run_build(int argc, char** argv) {
  auto args = parse_arguments(argc, argv, {"-o", "--heading", "--missing-message", "--installer"}, 2, {"--verbose"});
  if (!args) return kUsageError;
  if (!args->option("-o")) {
    complain("build needs -o PAYLOAD (try haldrun-pack build --help)");
    return kUsageError;
  }
  try {
    return build(*args);
  } catch (const std::bad_alloc&) {
    complain("out of memory");
    return kWorkFailed;
  } catch (const std::exception& e) {
    complain(e.what());
    return kWorkFailed;
  }
}

const Subcommand kBuild = {
    "build",
    "build OLD_DIR NEW_DIR -o PAYLOAD [--heading TEXT] [--missing-message TEXT] [--installer INSTALLER] [--verbose]",
    "make the payload that turns the tree OLD_DIR into NEW_DIR",
    "Compares the game trees OLD_DIR and NEW_DIR and writes a payload that\n"
    "turns the one into the other: the heading, an OP_FIND_SOURCE naming up to\n"
    "three of the files it updates, one OP_CHECK_SOURCE per updated file, the\n"
    "free space the run needs, then a block per file that changes (rebuilt\n"
    "from the old file) or is new (written whole), and OP_END. Unchanged files\n"
    "are left out. Before it writes PAYLOAD it runs the payload on a scratch\n"
    "copy of the files it reads in OLD_DIR (in $TMPDIR or /dev/shm when they\n"
    "have room, else beside PAYLOAD) and compares every result with NEW_DIR.\n"
    "\n"
    "  -o PAYLOAD               where to write it\n"
    "  --heading TEXT           the run's first line (default \"HALDRUN update\" and a blank line)\n"
    "  --missing-message TEXT   the error for a wrong directory (default\n"
    "                           \"couldn't find files to patch\"), at most 79 bytes\n"
    "  --installer INSTALLER    attach the payload to a copy of INSTALLER and\n"
    "                           write that, executable, to PAYLOAD\n"
    "  --verbose                one warning per name over 33 bytes (past three,\n"
    "                           they are summed up in one line)\n"
    "\n"
    "Names travel relative to the game directory, with \"\\\" between parts, in\n"
    "code page 437. Files only in OLD_DIR cannot be removed: each is a warning.\n"
    "Symbolic links and special files cannot be carried: unchanged ones are\n"
    "left alone, any other is an error. Texts are taken in UTF-8.\n"
    "\n"
    "exit status: 0 when PAYLOAD is written, 1 when the work failed (nothing is\n"
    "written), 2 for a bad command line.\n",
    run_build,
};

}  // namespace haldrun::pack
