// haldrun-pack: the authors' tool for the installer's payloads.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/format/envelope.h"
#include "engine/format/payload_packer.h"
#include "host/terminal.h"
#include "host/text_out.h"
#include "host/tool_process.h"
#include "pack/cli.h"
#include "pack/exit_codes.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

const Subcommand* const kSubcommands[] = {&kBuild, &kAttach, &kList, &kVerify, &kApply};

void print_overview(FILE* out = stdout) {
  std::fprintf(out,
               "usage: haldrun-pack COMMAND [ARGS...]\n"
               "\n"
               "Makes and checks the payloads that turn an AVELIN installation into\n"
               "one with HALDRUN.\n"
               "\n"
               "commands:\n");
  for (const Subcommand* c : kSubcommands) std::fprintf(out, "  %-8s %s\n", c->name, c->summary);
  std::fprintf(out,
               "\noptions:\n"
               "  -V, --version  the version and the payload format it writes\n"
               "\n`haldrun-pack COMMAND --help` explains a command.\n");
}

// "a, b, c or d": the four codecs with differences of kind.
std::string codecs_of_kind(DifferenceKind kind) {
  std::string text;
  const bool ways[4][2] = {{false, false}, {true, false}, {false, true}, {true, true}};  // filtered, modelled
  for (size_t i = 0; i < 4; ++i)
    text += (i == 0 ? "" : i == 3 ? " or " : ", ") + std::to_string(codec_of(true, ways[i][0], ways[i][1], kind));
  return text;
}

void print_version() {
  std::printf("haldrun-pack %s\n", HALDRUN_VERSION);
  std::printf("payload format: plain (data stream, command stream, %zu-byte trailer)\n", kTrailerSize);
  if (compression_built())
    std::printf(
        "  with --compress: the zstd envelope, codec %u, or %u where REPLACE literals pack smaller as differences;"
        " %u or %u where created files' literals pack smaller filtered; %u, %u, %u or %u as those four with the"
        " names and stamps coded against those before, where that packs smaller; %s as those with differences,"
        " taken by exclusive or, and %s with each REPLACE subtracted as one number, where that packs smaller\n",
        unsigned(kCodecZstd), unsigned(kCodecZstdDifferences), unsigned(kCodecZstdFiltered),
        unsigned(kCodecZstdDifferencesFiltered), unsigned(codec_of(false, false, true)),
        unsigned(codec_of(true, false, true)), unsigned(codec_of(false, true, true)),
        unsigned(codec_of(true, true, true)), codecs_of_kind(DifferenceKind::Xored).c_str(),
        codecs_of_kind(DifferenceKind::Carried).c_str());
  else std::printf("  no --compress: built without zstd\n");
}

}  // namespace

namespace {
bool complained = false;
}

void complain(std::string_view text) {
  complained = true;
  // File names from the trees may hold any byte: none may steer the terminal.
  std::string line = "haldrun-pack: " + host::shown_controls_utf8(text) + "\n";
  host::write_stream(host::standard_error(), line);
}

bool wants_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

void print_help(const Subcommand& command) { std::printf("usage: haldrun-pack %s\n\n%s", command.usage, command.help); }

namespace {

// A failed write or close of standard output (a full disk, /dev/full) fails
// the command, unless it already failed with a line of its own.
int with_output_checked(int code) {
  bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int err = errno;
  if (std::fclose(stdout) != 0 && written) written = false, err = errno;
  if (written || complained) return code;
  complain("cannot write to standard output: " + std::string(std::strerror(err)));
  return code == 0 ? kWorkFailed : code;
}

// Every command fails the same way: what it wrote so far, then its one line.
int run_caught(const Subcommand& command, int argc, char** argv) {
  try {
    return command.run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    complain("out of memory");
  } catch (const std::exception& e) {  // a PackError
    std::fflush(stdout);
    complain(e.what());
  }
  return kWorkFailed;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) {
    complain("no command given (try haldrun-pack --help)");
    return kUsageError;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_overview();
    return 0;
  }
  if (name == "--version" || name == "-V") {
    print_version();
    return 0;
  }
  for (const Subcommand* c : kSubcommands) {
    if (name != c->name) continue;
    if (wants_help(argc - 1, argv + 1)) {
      print_help(*c);
      return 0;
    }
    return run_caught(*c, argc - 1, argv + 1);
  }
  complain("unknown command '" + name + "' (try --help)");
  return kUsageError;
}

}  // namespace

}  // namespace haldrun::pack

int main(int argc, char** argv) {
  using namespace haldrun::pack;
  haldrun::host::use_binary_output();
  std::vector<std::string> arguments = haldrun::host::utf8_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return with_output_checked(dispatch(int(arguments.size()), pointers.data()));
}
