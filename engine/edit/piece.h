// A piece of the target as the command loop lays it out: bytes to copy
// from a literal run of the payload or from the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace haldrun {

// A short piece is copied in whole chunks, reading and writing up to
// kSlack bytes past its end: fixed-size copies, no call and no loop for
// most pieces.
constexpr size_t kShortPiece = 256;
constexpr size_t kChunk = 32;
constexpr size_t kSlack = 2 * kChunk;

struct Piece {
  const uint8_t* bytes;
  uint32_t count;
  bool short_copy;  // at most kShortPiece, readable kSlack past its end
};

// Up to kShortPiece bytes, in chunks; bytes and to have kSlack to spare.
inline void copy_short(uint8_t* to, const uint8_t* bytes, size_t count) {
  std::memcpy(to, bytes, kChunk);
  std::memcpy(to + kChunk, bytes + kChunk, kChunk);
  for (size_t done = kSlack; done < count; done += kChunk) std::memcpy(to + done, bytes + done, kChunk);
}

}  // namespace haldrun
