// The x86-64 branch filter, measured before it is built in: the rel32 of
// each E8 (call) and E9 (jmp) byte made absolute, as the file's own offset
// plus the displacement, so that code that moved calls the same targets
// with the same bytes. Displacements whose top byte is not 0x00 or 0xFF
// are left (mostly not branches); the result keeps that top byte, so the
// same scan undoes it. Filter both files of a pair and build on them to
// see what the differ and the compressor would gain.
// Usage: bench-branch-filter IN OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/whole_input.h"

namespace {

// 25 bits, sign-extended to 32: the top byte is 0x00 or 0xFF.
uint32_t near(uint32_t v) { return (v & 0x01000000) ? (v | 0xFF000000) : (v & 0x00FFFFFF); }

size_t filter(std::vector<uint8_t>& bytes) {
  size_t changed = 0;
  for (size_t i = 0; i + 5 <= bytes.size();) {
    if (bytes[i] != 0xE8 && bytes[i] != 0xE9) {
      ++i;
      continue;
    }
    uint32_t rel;
    std::memcpy(&rel, &bytes[i + 1], 4);
    if ((rel >> 24) == 0x00 || (rel >> 24) == 0xFF) {
      uint32_t absolute = near(rel + uint32_t(i + 5));
      std::memcpy(&bytes[i + 1], &absolute, 4);
      ++changed;
      i += 5;
    } else {
      ++i;
    }
  }
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-branch-filter IN OUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes = read_input("bench-branch-filter", argv[1]);
  size_t changed = filter(bytes);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) return 1;
  std::fprintf(stderr, "%zu branches of %zu bytes\n", changed, bytes.size());
  return 0;
}
