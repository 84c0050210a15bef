// A compressed payload carries its data stream in three parts, which pack
// better apart: the seeks' 32-bit amounts, the other operands (names,
// numbers, counts) and the literal bytes of ADD and REPLACE. The command
// stream says how they interleave: each command's operands, in the order
// kOpcodeInfo gives, with its literals where they stand. Splitting and
// joining are one walk, defined here for haldrun-pack and the installer
// alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/literal_filter.h"
#include "engine/format/operand_model.h"
#include "engine/format/piece_source.h"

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
  // The next byte, left to be taken; false at the end.
  bool peek(uint8_t& b) {
    if (next_ == end_ && !refill()) return false;
    b = *next_;
    return true;
  }
  // The bytes at hand in the current piece, to be taken in place.
  const uint8_t* at() const { return next_; }
  size_t available() const { return size_t(end_ - next_); }
  // Bytes at hand, the next piece taken where there are none; false at
  // the end.
  bool at_hand() { return next_ != end_ || refill(); }
  void skip(size_t size) { next_ += size; }

 private:
  bool refill();
  PieceSource& source_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

struct DataParts {
  PieceSource& operands;
  PieceSource& seeks;
  PieceSource& literals;
  PieceSource* names = nullptr;  // the modelled names (operand_model.h); none where there are none
};

// The data stream, rebuilt from the command stream and the parts. The
// operand bytes left when the commands end (at OP_END, an opcode past the
// command set, or the stream's end) close it.
class Interleaver {
 public:
  // filtered: each target's literal filter follows its OP_OPEN_TARGET in
  // the operands (literal_filter.h); modelled: the names and stamps are
  // coded (operand_model.h).
  Interleaver(PieceSource& commands, DataParts parts, bool filtered = false, bool modelled = false)
      : commands_(commands),
        operands_(parts.operands),
        seeks_(parts.seeks),
        literals_(parts.literals),
        names_(parts.names ? *parts.names : no_names_),
        filtered_(filtered),
        modelled_(modelled) {}
  // Each target's filter, as the join meets it, onto to (for listings).
  void record_filters(std::vector<uint8_t>* to) { filters_seen_ = to; }
  // Up to size bytes of the data stream into out; fewer only at its end.
  size_t fill(uint8_t* out, size_t size);
  // As fill, but what it has, perhaps nothing, once it has walked
  // kMostCommandsWalked commands: commands that carry no bytes cannot hold
  // the reader up for the whole command stream. paused() tells that apart
  // from the end.
  size_t fill_some(uint8_t* out, size_t size);
  bool paused() const { return paused_; }
  static constexpr size_t kMostCommandsWalked = 1 << 20;

  // From here on a fill stops short of a long run of literals that go out
  // as they are, for the reader to take them where they lie (in_place):
  // a copy less for most of a payload's bytes, where they are long ADDs.
  void hand_over_in_place() { in_place_from_ = kInPlaceFrom; }
  static constexpr uint32_t kInPlaceFrom = 16 << 10;
  // The next bytes of such a run, at most most, where the literals part
  // holds them: they stay there until the next fill or in_place. False
  // where the stream does not go on with such a run.
  bool in_place(const uint8_t*& begin, const uint8_t*& end, size_t most);

 private:
  void walk_into_pending(uint8_t op);
  void start_filter();
  int edit_operand(uint8_t op, uint8_t* out);
  size_t take_literals(uint8_t* out, size_t size);
  template <bool kModelled>
  size_t join_at_hand(uint8_t* out, size_t size, size_t& commands_left);
  bool count_predicted(uint8_t op);
  bool goes_in_place() const { return literals_left_ >= in_place_from_ && !filtering_literals_ && !broken_; }

  SpanSource no_names_{{}};
  PieceReader commands_, operands_, seeks_, literals_, names_;
  std::vector<uint8_t> pending_;  // the current command's operands, to go out
  size_t pending_at_ = 0;
  uint32_t literals_left_ = 0;
  uint32_t in_place_from_ = UINT32_MAX;  // literals this many and more go in place
  bool commands_done_ = false;
  bool paused_ = false;
  bool filtered_;
  LiteralFilter filter_;
  bool filtering_literals_ = false;  // the current command's literals go through filter_
  bool broken_ = false;              // a filter or a name that is missing or unknown ends the stream
  std::vector<uint8_t>* filters_seen_ = nullptr;
  bool modelled_;
  OperandModel model_;
};

// The parts of a plain payload's data stream. Throws std::runtime_error
// when its commands read past its data stream, which the parts could not
// give back.
struct SplitData {
  std::vector<uint8_t> operands, seeks, literals, names;
};
// filters: one per OP_OPEN_TARGET, in their order (0 past its end), for a
// payload whose envelope says its literals are filtered; null for one
// whose envelope does not. modelled: its names and stamps coded
// (operand_model.h); throws for a name longer than a string may be.
SplitData split_data(std::span<const uint8_t> data, std::span<const uint8_t> commands,
                     const std::vector<uint8_t>* filters = nullptr, bool modelled = false);

}  // namespace haldrun
