#include "engine/interleave.h"

#include <algorithm>
#include <stdexcept>

#include "engine/format.h"

namespace haldrun {

namespace {

// One command's operands in reading order: take.fixed(n) for n bytes of a
// number (given back as their big-endian value), take.seek() for a seek's
// amount, take.string() for a string and its NUL, take.literals(count)
// for its literal bytes, last.
template <typename Take>
void walk_operands(uint8_t op, Take& take) {
  const OpcodeInfo& info = kOpcodeInfo[op];
  uint32_t count = 0;
  for (uint8_t i = 0; i < info.operand_count; ++i) {
    switch (info.operands[i]) {
      case Operand::String: take.string(); break;
      case Operand::U8: take.fixed(1); break;
      case Operand::U16: take.fixed(2); break;
      case Operand::U32:
        if (op == OP_SEEK_FORWARD || op == OP_SEEK_BACK)
          take.seek();
        else
          take.fixed(4);
        break;
      case Operand::Count: {
        LengthClass c = class_of(op);
        count = (c == LengthClass::Short ? kShortBase : kLongBase) + take.fixed(count_operand_size(c));
        break;
      }
      case Operand::Literals:
        if (info.operands[0] != Operand::Count) count = class_of(op) == LengthClass::One ? 1 : 2;
        take.literals(count);
        break;
      case Operand::Names:
        for (uint32_t n = take.fixed(1); n > 0; --n) take.string();
        break;
    }
  }
}

bool ends_commands(uint8_t op) { return op == OP_END || op >= kOpcodeCount; }

// The plain data stream taken apart as the walk reads it.
class Splitter {
 public:
  explicit Splitter(std::span<const uint8_t> data) : data_(data) {}
  uint32_t fixed(size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | next(out_.operands);
    return value;
  }
  void seek() {
    for (int i = 0; i < 4; ++i) next(out_.seeks);
  }
  void string() {
    while (next(out_.operands) != 0) {
    }
  }
  void literals(uint32_t count) {
    if (data_.size() - at_ < count) past_end();
    out_.literals.insert(out_.literals.end(), data_.begin() + long(at_), data_.begin() + long(at_ + count));
    at_ += count;
  }
  SplitData finish() {
    out_.operands.insert(out_.operands.end(), data_.begin() + long(at_), data_.end());
    return std::move(out_);
  }

 private:
  uint8_t next(std::vector<uint8_t>& to) {
    if (at_ == data_.size()) past_end();
    to.push_back(data_[at_]);
    return data_[at_++];
  }
  [[noreturn]] static void past_end() {
    throw std::runtime_error("the payload's commands read past its data stream; it cannot be compressed");
  }

  std::span<const uint8_t> data_;
  size_t at_ = 0;
  SplitData out_;
};

// The walk on the installer's side: operands into pending, literals counted;
// past the operands' end it reads zeros, and the stream ends there.
struct Joiner {
  PieceReader& operands;
  PieceReader& seeks;
  std::vector<uint8_t>& pending;
  uint32_t& literals_left;

  uint32_t fixed(size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | next(operands);
    return value;
  }
  void seek() {
    for (int i = 0; i < 4; ++i) next(seeks);
  }
  void string() {
    uint8_t b;
    do b = next(operands);
    while (b != 0);
  }
  void literals(uint32_t count) { literals_left = count; }
  uint8_t next(PieceReader& from) {
    uint8_t b = 0;
    if (from.byte(b)) pending.push_back(b);
    return b;
  }
};

}  // namespace

bool PieceReader::refill() {
  while (next_ == end_)
    if (!source_.next_piece(next_, end_)) return false;
  return true;
}

size_t PieceReader::take(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size && (next_ != end_ || refill())) {
    size_t n = std::min(size - done, size_t(end_ - next_));
    std::copy(next_, next_ + n, out + done);
    next_ += n;
    done += n;
  }
  return done;
}

// A command's operands into pending_, by the walk.
void Interleaver::walk_into_pending(uint8_t op) {
  pending_.clear();
  pending_at_ = 0;
  Joiner joiner{operands_, seeks_, pending_, literals_left_};
  walk_operands(op, joiner);
}

// An edit command's operand (its count, or a seek's amount) straight to out,
// which has room for 4 bytes: the walk's result for these, without its
// cost per command. Returns the bytes written, or -1 where the part ends.
int Interleaver::edit_operand(uint8_t op, uint8_t* out) {
  if (op == OP_SEEK_FORWARD || op == OP_SEEK_BACK) {
    for (int i = 0; i < 4; ++i)
      if (!seeks_.byte(out[i])) return -1;
    return 4;
  }
  LengthClass c = class_of(op);
  int size = int(count_operand_size(c));
  uint32_t operand = 0;
  for (int i = 0; i < size; ++i) {
    if (!operands_.byte(out[i])) return -1;
    operand = operand << 8 | out[i];
  }
  Family f = family_of(op);
  if (f == Family::Add || f == Family::Replace) {
    constexpr uint32_t bases[] = {1, 2, kShortBase, kLongBase};
    literals_left_ = bases[uint8_t(c)] + operand;
  }
  return size;
}

size_t Interleaver::fill(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (pending_at_ < pending_.size()) {
      size_t n = std::min(size - done, pending_.size() - pending_at_);
      std::copy(pending_.begin() + long(pending_at_), pending_.begin() + long(pending_at_ + n), out + done);
      pending_at_ += n;
      done += n;
      continue;
    }
    if (literals_left_ > 0) {
      size_t n = literals_.take(out + done, std::min<size_t>(size - done, literals_left_));
      if (n == 0) return done;  // the literals end early: so does the stream
      literals_left_ -= uint32_t(n);
      done += n;
      continue;
    }
    uint8_t op;
    if (commands_done_ || !commands_.byte(op) || ends_commands(op)) {
      // The operands left over close the stream.
      commands_done_ = true;
      return done + operands_.take(out + done, size - done);
    }
    bool edit = is_family_opcode(op) || op == OP_SEEK_FORWARD || op == OP_SEEK_BACK;
    if (edit && size - done >= 4) {
      int n = edit_operand(op, out + done);
      if (n < 0) return done;  // a part ends early: so does the stream
      done += size_t(n);
    } else {
      walk_into_pending(op);
    }
  }
  return done;
}

SplitData split_data(std::span<const uint8_t> data, std::span<const uint8_t> commands) {
  Splitter splitter(data);
  for (uint8_t op : commands) {
    if (ends_commands(op)) break;
    walk_operands(op, splitter);
  }
  return splitter.finish();
}

}  // namespace haldrun
