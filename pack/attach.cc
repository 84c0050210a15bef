// haldrun-pack attach: an installer with a payload behind it.
#include "engine/format/payload_packer.h"
#include "pack/args.h"
#include "pack/cli.h"
#include "pack/compress_option.h"
#include "pack/exit_codes.h"
#include "pack/installer_file.h"
#include "pack/interrupts.h"
#include "pack/output_file.h"
#include "pack/pack_error.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

// Command-line mistakes return kUsageError before either input file is read. Failures found here
// later are thrown as PackError and not caught, so the caller of run_attach has to handle them.
int run_attach(int argc, char** argv) {
  watch_interrupts();  // before any thread
  // "--compress" stands in both lists: among the flags it may come bare, and among the inline
  // values it may carry a level after "=". A level given as a separate word would be taken as a
  // positional argument.
  auto args = parse_arguments(argc, argv, {"-o"}, {1, 2}, {"--replace", "--compress"}, "PAYLOAD, or INSTALLER and PAYLOAD",
                              {"--compress"});
  if (!args) return kUsageError;
  CompressOption packing = compress_option(*args);
  if (!packing.valid) {
    complain(kBadCompressLevel);
    return kUsageError;
  }
  const std::string* out = args->option("-o");
  if (!out) {
    complain("attach needs -o OUT (try haldrun-pack attach --help)");
    return kUsageError;
  }
  // The output name is checked before the installer and the payload are read, so a bad one costs
  // no work.
  refuse_directory_output(*out);
  bool compress = packing.given;
  if (compress) require_compression();
  // With two positional arguments the first is the installer; with one, the default installer is
  // used. The payload is the last word either way, hence back() below.
  bool named = args->positional.size() == 2;
  const std::string installer = named ? args->positional[0] : default_installer();
  const std::string& payload_file = args->positional.back();
  std::vector<uint8_t> image = installer_image(installer, args->has("--replace"));
  std::vector<uint8_t> payload = read_whole_file(payload_file);
  // The test comes before compression, so only bytes with a fitting trailer are packed. A payload
  // that is compressed already has to pass it too.
  if (!is_bare_payload(payload))
    throw PackError("'" + payload_file + "' is not a bare payload: its trailer does not fit its length");
  // Packing is skipped for a payload that is compressed already; it goes in with the level it has,
  // even if --compress names another.
  if (compress && !is_compressed_payload(payload)) payload = compress_payload(payload, packing.packing);
  // The image is moved, not copied, and must not be used after this call.
  write_installer(std::move(image), payload, *out);
  return 0;
}

// The fields are the name, the usage line, the one-line summary, the help text and the function to
// run. The level range and default in the text are written by hand and have to be kept in step
// with the option's parser.
const Subcommand kAttach = {
    "attach",
    "attach [INSTALLER] PAYLOAD -o OUT [--replace] [--compress[=LEVEL]]",
    "append a payload to a copy of the installer",
    "Writes to OUT a copy of the program INSTALLER with the bare payload\n"
    "PAYLOAD (data stream, command stream and trailer, as build writes it,\n"
    "or a compressed payload)\n"
    "behind it, and makes OUT executable. The installer finds the payload\n"
    "from the end of its own file. INSTALLER must be haldrun-install as it is\n"
    "built, known by the marker it ends with; without INSTALLER, the Linux\n"
    "installer installed with haldrun-pack (" HALDRUN_INSTALLER_FROM_BIN "/haldrun-install\n"
    "from haldrun-pack's directory) is taken. A plain payload goes in with a\n"
    "record of its stamp (length and CRC) in front of it, which the installer\n"
    "checks before its first command. OUT is written beside its final\n"
    "name and renamed over it, so a failure leaves OUT as it was; a device\n"
    "or a fifo at OUT is written through.\n"
    "\n"
    "Signing comes last: sign OUT after attaching (the signature then covers\n"
    "the payload, and the installer finds the payload before it). A signed\n"
    "INSTALLER is refused.\n"
    "\n"
    "  --replace   INSTALLER may carry a payload already: it is taken off with\n"
    "              its stamp record, and PAYLOAD put in its place\n"
    "  --compress[=LEVEL]  carry the payload compressed (zstd): both streams\n"
    "              packed, decoded by the installer as it runs; LEVEL, 1 to 22\n"
    "              (default 18), trades time for size; a payload compressed\n"
    "              already is attached as it is\n"
    "\n"
    "exit status: 0 when OUT is written, 1 when the work failed, 2 for a bad\n"
    "command line.\n",
    run_attach,
};

}  // namespace haldrun::pack
