// bench-plain-payload: the plain payload of a compressed one, so a
// compressed run can be timed against the same edits read plain.
//   bench-plain-payload IN OUT [OLD_DIR]
// IN is a payload or an installer carrying one; OUT gets its data stream,
// command stream and trailer, bare (attach puts it behind an installer).
// A plain IN is written out as it is. REPLACE literals carried as
// differences are rebuilt from the old tree OLD_DIR, which they need.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <exception>

#include "engine/format/payload_writer.h"
#include "engine/format/replace_difference.h"
#include "pack/disassembler.h"
#include "pack/whole_file.h"

namespace {

std::vector<uint8_t> plain_payload(const haldrun::pack::PayloadImage& image, const char* old_dir) {
  std::span<const uint8_t> file(image.file);
  haldrun::PayloadWriter writer;
  writer.raw_data(file.first(image.trailer.datalen));
  for (uint8_t byte : file.subspan(image.command_start, image.trailer.cmdlen)) writer.raw_opcode(byte);
  if (!image.envelope || !image.envelope->differences) return writer.payload();
  if (!old_dir) throw std::runtime_error("its REPLACE literals are differences: the old tree is needed");
  std::vector<uint8_t> held;
  auto old_file = [&](const std::string& name) {
    std::string path = std::string(old_dir) + "/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    held = haldrun::pack::read_whole_file(path);
    return std::span<const uint8_t>(held);
  };
  return haldrun::with_replace_rebuilt(writer.payload(), old_file, image.envelope->difference_kind).bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench-plain-payload IN OUT [OLD_DIR]\n");
    return 2;
  }
  try {
    haldrun::pack::write_scratch_file(
        argv[2], plain_payload(haldrun::pack::load_payload(argv[1]), argc == 4 ? argv[3] : nullptr));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-plain-payload: %s\n", e.what());
    return 1;
  }
  return 0;
}
