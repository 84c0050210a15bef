// A piece of the target as the command loop lays it out: bytes to copy
// from a literal run of the payload or from the old file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/format/replace_difference.h"

namespace haldrun {

// A short piece is copied in whole chunks, reading and writing up to
// kSlack bytes past its end: fixed-size copies, no call and no loop for
// most pieces.
constexpr size_t kShortPiece = 256;
constexpr size_t kCopyChunk = 32;
constexpr size_t kSlack = 2 * kCopyChunk;

struct Piece {
  const uint8_t* bytes;
  uint32_t count;
  bool short_copy;  // at most kShortPiece, readable kSlack past its end
};

// A piece of a payload whose REPLACE literals are differences: old is
// where the bytes are to be rebuilt over (replace_difference.h), kNoOld
// for every other piece. Apart, so a plain payload's pieces stay small.
struct RebuildPiece : Piece {
  const uint8_t* old;
};
// Zeros: a short piece rebuilt over them is laid as it is, so every short
// piece of such a payload is laid one way, with no branch on its kind.
inline constexpr uint8_t kNoOld[kShortPiece + kSlack] = {};

// Up to kShortPiece bytes, in chunks; bytes and to have kSlack to spare.
inline void copy_short(uint8_t* to, const uint8_t* bytes, size_t count) {
  std::memcpy(to, bytes, kCopyChunk);
  std::memcpy(to + kCopyChunk, bytes + kCopyChunk, kCopyChunk);
  for (size_t done = kSlack; done < count; done += kCopyChunk) std::memcpy(to + done, bytes + done, kCopyChunk);
}

// A short piece of differences rebuilt over old in chunks, as copy_short
// copies; bytes, old and to have kSlack to spare.
// Carried, a word at a time, the carry run from word to word; the pieces
// that are no REPLACE are copied, as their carry is always 0.
template <DifferenceKind kind>
inline void rebuild_short(uint8_t* to, const uint8_t* bytes, const uint8_t* old, size_t count) {
  if constexpr (kind == DifferenceKind::Carried) {
    if (old == kNoOld) return copy_short(to, bytes, count);
    if (!kWordsCarry) return void(rebuild_bytes(kind, to, bytes, old, count));
    unsigned carry = 0;
    for (size_t done = 0; done < count; done += 8) carry = add_carried_word(to + done, bytes + done, old + done, carry);
  } else {
    for (size_t done = 0; done < count; done += kCopyChunk)
      for (size_t i = 0; i < kCopyChunk; ++i) to[done + i] = rebuilt_byte(kind, bytes[done + i], old[done + i]);
  }
}

}  // namespace haldrun
