// The x86-64 branch filter, for measuring before it is built in: the rel32
// of each E8 (call) and E9 (jmp) byte made absolute, as the offset in the
// file plus the displacement, so that code that moved calls the same
// targets with the same bytes. Displacements whose top byte is not 0x00 or
// 0xFF are left (mostly not branches); the result keeps that top byte.
// A later field may change the top byte an earlier E8 is judged by, so an
// undoing scan would need to judge as this one did: a measure only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// 25 bits, sign-extended to 32: the top byte is 0x00 or 0xFF.
inline uint32_t near_branch(uint32_t v) { return (v & 0x01000000) ? (v | 0xFF000000) : (v & 0x00FFFFFF); }

// bytes[0, count) filtered in place; offset: where bytes[0] stands in its
// file. Gives the branches made absolute; one whose field passes the end
// is left.
inline size_t filter_branches(uint8_t* bytes, size_t count, uint64_t offset) {
  size_t changed = 0;
  for (size_t i = 0; i + 5 <= count;) {
    if (bytes[i] != 0xE8 && bytes[i] != 0xE9) {
      ++i;
      continue;
    }
    uint32_t rel;
    std::memcpy(&rel, &bytes[i + 1], 4);
    if ((rel >> 24) != 0x00 && (rel >> 24) != 0xFF) {
      ++i;
      continue;
    }
    uint32_t absolute = near_branch(rel + uint32_t(offset + i + 5));
    std::memcpy(&bytes[i + 1], &absolute, 4);
    ++changed;
    i += 5;
  }
  return changed;
}

}  // namespace bench
