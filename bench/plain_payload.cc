// bench-plain-payload: the plain payload of a compressed one, so a
// compressed run can be timed against the same edits read plain.
//   bench-plain-payload IN OUT
// IN is a payload or an installer carrying one; OUT gets its data stream,
// command stream and trailer, bare (attach puts it behind an installer).
// A plain IN is written out as it is.
#include <cstdio>
#include <exception>

#include "engine/format/payload_writer.h"
#include "pack/disassembler.h"
#include "pack/whole_file.h"

namespace {

std::vector<uint8_t> plain_payload(const haldrun::pack::PayloadImage& image) {
  std::span<const uint8_t> file(image.file);
  haldrun::PayloadWriter writer;
  writer.raw_data(file.first(image.trailer.datalen));
  for (uint8_t byte : file.subspan(image.command_start, image.trailer.cmdlen)) writer.raw_opcode(byte);
  return writer.payload();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-plain-payload IN OUT\n");
    return 2;
  }
  try {
    haldrun::pack::write_scratch_file(argv[2], plain_payload(haldrun::pack::load_payload(argv[1])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-plain-payload: %s\n", e.what());
    return 1;
  }
  return 0;
}
