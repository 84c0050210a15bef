#include "pack/installer_file.h"

#include <sys/stat.h>

#include "engine/format.h"
#include "pack/pack_error.h"
#include "pack/tree.h"

namespace haldrun::pack {

bool is_bare_payload(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kTrailerSize) return false;
  const uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
  uint64_t streams = uint64_t(decode_u32le(trailer)) + decode_u32le(trailer + 4);
  return streams + kTrailerSize == bytes.size();
}

void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode) {
  write_whole_file(out, bytes, mode_t(mode));
}

void write_installer(const std::string& installer, const std::vector<uint8_t>& payload, const std::string& out) {
  std::vector<uint8_t> program = read_whole_file(installer);
  if (program.empty()) throw PackError("the installer '" + installer + "' is empty");
  program.insert(program.end(), payload.begin(), payload.end());
  write_output(out, program, 0755);
}

}  // namespace haldrun::pack
