// A compressed payload carries its data stream in two parts, which pack
// better apart: the operands (names, numbers, counts) and the literal bytes
// of ADD and REPLACE. The command stream says how they interleave: each
// command's operands, in the order kOpcodeInfo gives, with its literals
// where they stand. Splitting and joining are one walk, defined here for
// haldrun-pack and the installer alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/piece_source.h"

namespace haldrun {

// A byte at a time, or runs of them, from a PieceSource.
class PieceReader {
 public:
  explicit PieceReader(PieceSource& source) : source_(source) {}
  bool byte(uint8_t& b) {
    if (next_ == end_ && !refill()) return false;
    b = *next_++;
    return true;
  }
  size_t take(uint8_t* out, size_t size);  // fewer at the end

 private:
  bool refill();
  PieceSource& source_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// The data stream, rebuilt from the command stream and the two parts. The
// operand bytes left when the commands end (at OP_END, an opcode past the
// command set, or the stream's end) close it.
class Interleaver {
 public:
  Interleaver(PieceSource& commands, PieceSource& operands, PieceSource& literals)
      : commands_(commands), operands_(operands), literals_(literals) {}
  // Up to size bytes of the data stream into out; fewer only at its end.
  size_t fill(uint8_t* out, size_t size);

 private:
  bool next_command();

  PieceReader commands_, operands_, literals_;
  std::vector<uint8_t> pending_;  // the current command's operands, to go out
  size_t pending_at_ = 0;
  uint32_t literals_left_ = 0;
  bool commands_done_ = false;
};

// The operands and the literals of a plain payload's streams. Throws
// std::runtime_error when its commands read past its data stream, which
// the two parts could not give back.
struct SplitData {
  std::vector<uint8_t> operands, literals;
};
SplitData split_data(std::span<const uint8_t> data, std::span<const uint8_t> commands);

}  // namespace haldrun
