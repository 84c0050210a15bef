#include "engine/format/interleave.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/format/format.h"
#include "engine/format/operand_model.h"
#include "engine/format/operand_walk.h"

namespace haldrun {

namespace {

bool ends_commands(uint8_t op) { return op == OP_END || op >= kOpcodeCount; }
bool is_add(uint8_t op) { return is_family_opcode(op) && family_of(op) == Family::Add; }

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
  // A count operand, coded against the model's prediction where it has one.
  uint32_t count(size_t n) {
    if (!predicting_) return fixed(n);
    if (data_.size() - at_ < n) past_end();
    uint32_t operand = 0;
    for (size_t i = 0; i < n; ++i) operand = operand << 8 | data_[at_++];
    uint32_t coded = coded_count(operand, model_.target_left(), n);
    for (size_t i = n; i-- > 0;) out_.operands.push_back(uint8_t(coded >> (8 * i)));
    return operand;
  }
  void predict_count(bool on) { predicting_ = on; }
  void string() {
    while (next(out_.operands) != 0) {}
  }
  void literals(uint32_t count) {
    if (data_.size() - at_ < count) past_end();
    out_.literals.insert(out_.literals.end(), data_.begin() + long(at_), data_.begin() + long(at_ + count));
    if (filtering_) filter_.code(out_.literals.data() + out_.literals.size() - count, count);
    at_ += count;
  }
  // The modelled operands (operand_model.h): names coded in a part of
  // their own, numbers against their predictions among the seeks.
  void name(NameSlot slot) {
    size_t start = at_;
    while (at_ < data_.size() && data_[at_] != 0) ++at_;
    if (at_ == data_.size()) past_end();
    std::string_view text(reinterpret_cast<const char*>(data_.data() + start), at_++ - start);
    if (text.size() > kMaxStringLength) throw std::runtime_error("a name too long to be coded");
    OperandModel::Code code = model_.code_for(slot, text);
    std::vector<uint8_t>& names = out_.names;
    names.push_back(code.code);
    if (code.code == kNameFar) {
      names.push_back(uint8_t(code.far));
      names.push_back(uint8_t(code.far >> 8));
    }
    if (code.code == kNameWritten) names.insert(names.end(), data_.begin() + long(start), data_.begin() + long(at_));
    model_.used(slot, code, text);
  }
  void text() { string(); }
  uint32_t name_count() { return fixed(1); }
  uint32_t number(uint32_t prediction) {
    if (data_.size() - at_ < 4) past_end();
    uint32_t value = decode_u32le(data_.data() + at_);
    at_ += 4;
    uint8_t residual[4];
    encode_u32le(residual, value - prediction);
    out_.seeks.insert(out_.seeks.end(), residual, residual + 4);
    return value;
  }
  OperandModel& model() { return model_; }

  // Before each command's operands: whether its literals are filtered.
  void command(uint8_t op) { filtering_ = filter_.on() && is_add(op); }
  // After an OP_OPEN_TARGET's operands: its filter.
  void open_target(uint8_t stride) {
    if (!known_filter(stride)) throw std::runtime_error("a literal filter the envelope cannot say");
    out_.operands.push_back(stride);
    filter_.start(stride);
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
  LiteralFilter filter_;
  bool filtering_ = false;
  OperandModel model_;
  bool predicting_ = false;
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
  // A count operand, undone against the prediction where predict says so;
  // cut short, its bytes go out as they are, and the stream ends there.
  const OperandModel* predict = nullptr;
  uint32_t count(size_t n) {
    if (!predict) return fixed(n);
    uint8_t b[2];
    size_t got = operands.take(b, n);
    if (got < n) {
      pending.insert(pending.end(), b, b + got);
      return 0;
    }
    uint32_t operand = plain_count(n == 1 ? b[0] : uint32_t(b[0]) << 8 | b[1], predict->target_left(), n);
    for (size_t i = n; i-- > 0;) pending.push_back(uint8_t(operand >> (8 * i)));
    return operand;
  }
  // The run reads no name past kMaxStringLength bytes: one that goes on
  // ends it there, and is kept no further.
  void string() {
    uint8_t b;
    size_t length = 0;
    do b = next(operands);
    while (b != 0 && ++length <= kMaxStringLength);
  }
  void literals(uint32_t count) { literals_left = count; }
  uint8_t next(PieceReader& from) {
    uint8_t b = 0;
    if (from.byte(b)) pending.push_back(b);
    return b;
  }
};

// The modelled operands back to the plain ones; broken where a part ends
// early or a code refers to no name, which ends the stream there.
struct ModelledJoiner {
  Joiner& plain;
  PieceReader& names;
  OperandModel& model;
  bool& broken;

  void name(NameSlot slot) {
    OperandModel::Code code;
    uint8_t far[2];
    if (!names.byte(code.code) || (code.code == kNameFar && names.take(far, 2) != 2)) {
      broken = true;
      return;
    }
    if (code.code == kNameFar) code.far = uint16_t(decode_u16le(far));
    if (code.code != kNameWritten) return refer(slot, code);
    size_t start = plain.pending.size();
    uint8_t b = 0;
    while (names.byte(b)) {
      plain.pending.push_back(b);
      if (b == 0 || plain.pending.size() - start > kMaxStringLength) break;
    }
    if (b != 0) {
      broken = true;
      return;
    }
    model.used(slot, code, {reinterpret_cast<const char*>(plain.pending.data() + start), plain.pending.size() - start - 1});
  }
  void refer(NameSlot slot, OperandModel::Code code) {
    const std::string* n = model.named(slot, code);
    if (!n) {
      broken = true;
      return;
    }
    plain.pending.insert(plain.pending.end(), n->begin(), n->end());
    plain.pending.push_back(0);
    model.used(slot, code, *n);
  }
  void text() { plain.string(); }
  uint32_t name_count() { return plain.fixed(1); }
  uint32_t number(uint32_t prediction) {
    uint8_t b[4];
    if (plain.seeks.take(b, 4) != 4) {
      broken = true;
      return 0;
    }
    uint32_t value = decode_u32le(b) + prediction;
    encode_u32le(b, value);
    plain.pending.insert(plain.pending.end(), b, b + 4);
    return value;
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
  if (modelled_ && modelled_opcode(op)) {
    ModelledJoiner modelled{joiner, names_, model_, broken_};
    walk_modelled(op, model_, modelled);
  } else {
    if (count_predicted(op)) joiner.predict = &model_;
    uint32_t count = walk_operands(op, joiner);
    if (modelled_ && writes_target(op)) model_.wrote(count);
  }
  if (filtered_ && op == OP_OPEN_TARGET) start_filter();
}

// Whether op's count travels against the model's prediction: the command
// after it is OP_CLOSE_SOURCE.
bool Interleaver::count_predicted(uint8_t op) {
  uint8_t next = OP_END;
  return modelled_ && writes_target(op) && count_operand_size(class_of(op)) > 0 && commands_.peek(next) &&
         predicted_count(op, next);
}

// The target's filter, which the data stream does not carry.
void Interleaver::start_filter() {
  uint8_t stride = kNoFilter;
  if (!operands_.byte(stride) || !known_filter(stride)) {
    broken_ = true;
    return;
  }
  filter_.start(stride);
  if (filters_seen_) filters_seen_->push_back(stride);
}

namespace {

// What an edit command or a seek reads from the parts: its operand's bytes
// (a count from the operands, a seek's amount from the seeks) and its
// literals' count, read as base + ((u16be at the operand >> shift) & mask):
// a count of 0 where it has none.
struct EditShape {
  bool edit = false;
  uint8_t operand_bytes = 0;
  bool seek = false;
  uint8_t shift = 0;
  uint16_t mask = 0;
  uint32_t literal_base = 0;
  // The bytes it writes to the target, as its literals' count is read:
  // for the model of the names and stamps (operand_model.h).
  uint32_t write_base = 0;
  uint8_t count_shift = 0;
  uint16_t count_mask = 0;
};

constexpr std::array<EditShape, 256> edit_shapes() {
  std::array<EditShape, 256> shapes{};
  constexpr uint32_t bases[] = {1, 2, kShortBase, kLongBase};
  for (unsigned op = 0; op < 256; ++op) {
    if (!is_family_opcode(uint8_t(op))) continue;
    LengthClass c = class_of(uint8_t(op));
    Family f = family_of(uint8_t(op));
    EditShape& shape = shapes[op];
    shape.edit = true;
    shape.operand_bytes = uint8_t(count_operand_size(c));
    if (writes_target(uint8_t(op))) {
      shape.write_base = bases[uint8_t(c)];
      shape.count_shift = c == LengthClass::Short ? 8 : 0;
      shape.count_mask = c == LengthClass::Short ? 0xFF : c == LengthClass::Long ? 0xFFFF : 0;
    }
    if (f != Family::Add && f != Family::Replace) continue;
    shape.literal_base = bases[uint8_t(c)];
    shape.shift = c == LengthClass::Short ? 8 : 0;
    shape.mask = c == LengthClass::Short ? 0xFF : c == LengthClass::Long ? 0xFFFF : 0;
  }
  shapes[OP_SEEK_FORWARD] = shapes[OP_SEEK_BACK] = {true, 4, true, 0, 0, 0};
  return shapes;
}
constexpr std::array<EditShape, 256> kEditShapes = edit_shapes();

bool is_edit(uint8_t op) { return kEditShapes[op].edit; }

// The tight loop copies a whole kSlack where a command has fewer bytes,
// without a branch on their number; where it has none, from here.
constexpr size_t kSlack = 16;
constexpr uint8_t kNoBytes[kSlack] = {};

}  // namespace

// An edit command's operand (its count, or a seek's amount) straight to out,
// which has room for 4 bytes: the walk's result for these, without its
// cost per command. Returns the bytes written, or -1 where the part ends.
int Interleaver::edit_operand(uint8_t op, uint8_t* out) {
  const EditShape& shape = kEditShapes[op];
  PieceReader& from = shape.seek ? seeks_ : operands_;
  int size = shape.operand_bytes;
  uint32_t operand = 0;
  if (from.available() >= size_t(size)) {
    const uint8_t* in = from.at();
    for (int i = 0; i < size; ++i) operand = operand << 8 | (out[i] = in[i]);
    from.skip(size_t(size));
  } else {
    for (int i = 0; i < size; ++i) {
      if (!from.byte(out[i])) return -1;
      operand = operand << 8 | out[i];
    }
  }
  if (shape.literal_base) literals_left_ = shape.literal_base + operand;
  if (modelled_ && shape.write_base) model_.wrote(shape.write_base + operand);
  return size;
}

// Literal bytes, most often a few: those at hand in the piece are copied
// in place.
size_t Interleaver::take_literals(uint8_t* out, size_t size) {
  if (literals_.available() < size) return literals_.take(out, size);
  const uint8_t* in = literals_.at();
  if (size <= 16)
    for (size_t i = 0; i < size; ++i) out[i] = in[i];
  else std::memcpy(out, in, size);
  literals_.skip(size);
  return size;
}

// The edit commands whose bytes all lie in the pieces at hand, joined in
// one tight loop: the most of a run's commands. Stops at any other command,
// or where a piece or out runs short of a command's bytes and kSlack, or
// after commands_left commands, which it counts down; returns the bytes
// written.
template <bool kModelled>
size_t Interleaver::join_at_hand(uint8_t* out, size_t size, size_t& commands_left) {
  const uint8_t *c = commands_.at(), *c_end = c + std::min(commands_.available(), commands_left);
  const uint8_t* c_piece_end = c + commands_.available();
  uint32_t wrote = 0;
  const uint8_t *o = operands_.at(), *o_end = o + operands_.available();
  const uint8_t *s = seeks_.at(), *s_end = s + seeks_.available();
  const uint8_t *l = literals_.at(), *l_end = l + literals_.available();
  uint8_t *w = out, *w_end = out + size;
  const uint32_t in_place_from = in_place_from_;  // kept in a register: the stores through w may alias it
  for (; c < c_end; ++c) {
    const EditShape& shape = kEditShapes[*c];
    if (!shape.edit) break;
    const uint8_t* from = shape.seek ? s : o;
    size_t from_room = size_t((shape.seek ? s_end : o_end) - from);
    size_t n = shape.operand_bytes;
    if (n > 0 && from_room < kSlack) break;
    uint32_t operand = n > 0 ? uint32_t(from[0]) << 8 | from[1] : 0;
    if constexpr (kModelled) {
      // A count the model predicts goes the slow way, as does the last
      // command at hand, whose next is not known here.
      if (shape.write_base && n > 0 && (c + 1 == c_piece_end || c[1] == OP_CLOSE_SOURCE)) break;
    }
    uint32_t count = shape.literal_base + ((operand >> shape.shift) & shape.mask);
    if (count >= in_place_from) break;
    if (count > 0 && size_t(l_end - l) < count + kSlack) break;
    if (size_t(w_end - w) < n + count + kSlack) break;
    std::memcpy(w, n > 0 ? from : kNoBytes, kSlack);
    w += n;
    if (count <= kSlack) std::memcpy(w, count > 0 ? l : kNoBytes, kSlack);
    else std::memcpy(w, l, count);
    w += count;
    l += count;
    size_t seek_bytes = shape.seek ? n : 0;
    s += seek_bytes;
    o += n - seek_bytes;
    if constexpr (kModelled) wrote += shape.write_base + ((operand >> shape.count_shift) & shape.count_mask);
  }
  if constexpr (kModelled) model_.wrote(wrote);
  commands_left -= size_t(c - commands_.at());
  commands_.skip(size_t(c - commands_.at()));
  operands_.skip(size_t(o - operands_.at()));
  seeks_.skip(size_t(s - seeks_.at()));
  literals_.skip(size_t(l - literals_.at()));
  return size_t(w - out);
}

size_t Interleaver::fill(uint8_t* out, size_t size) {
  size_t done = fill_some(out, size);
  while (done < size && paused_) done += fill_some(out + done, size - done);
  return done;
}

size_t Interleaver::fill_some(uint8_t* out, size_t size) {
  size_t done = 0, commands_left = kMostCommandsWalked;
  paused_ = false;
  while (done < size && !broken_) {
    if (pending_at_ < pending_.size()) {
      size_t n = std::min(size - done, pending_.size() - pending_at_);
      std::copy(pending_.begin() + long(pending_at_), pending_.begin() + long(pending_at_ + n), out + done);
      pending_at_ += n;
      done += n;
      continue;
    }
    if (literals_left_ > 0) {
      if (done > 0 && goes_in_place()) return done;
      size_t n = take_literals(out + done, std::min<size_t>(size - done, literals_left_));
      if (n == 0) return done;  // the literals end early: so does the stream
      if (filtering_literals_) filter_.undo(out + done, n);
      literals_left_ -= uint32_t(n);
      done += n;
      continue;
    }
    if (!commands_done_) {
      if (commands_left == 0) {
        paused_ = true;
        return done;
      }
      // A filtered target's literals go the slow way, through filter_.
      size_t n = filter_.on() ? 0
                 : modelled_ ? join_at_hand<true>(out + done, size - done, commands_left)
                             : join_at_hand<false>(out + done, size - done, commands_left);
      done += n;
      if (n > 0 || commands_left == 0) continue;
    }
    uint8_t op;
    if (commands_done_ || !commands_.byte(op) || ends_commands(op)) {
      // The operands left over close the stream.
      commands_done_ = true;
      return done + operands_.take(out + done, size - done);
    }
    --commands_left;
    filtering_literals_ = filter_.on() && is_add(op);
    if (is_edit(op) && size - done >= 4 && !count_predicted(op)) {
      int n = edit_operand(op, out + done);
      if (n < 0) return done;  // a part ends early: so does the stream
      done += size_t(n);
    } else {
      walk_into_pending(op);
    }
  }
  return done;
}

bool Interleaver::in_place(const uint8_t*& begin, const uint8_t*& end, size_t most) {
  if (pending_at_ < pending_.size() || !goes_in_place() || most == 0 || !literals_.at_hand()) return false;
  size_t n = std::min({literals_.available(), size_t(literals_left_), most});
  begin = literals_.at();
  end = begin + n;
  literals_.skip(n);
  literals_left_ -= uint32_t(n);
  return true;
}

SplitData split_data(std::span<const uint8_t> data, std::span<const uint8_t> commands,
                     const std::vector<uint8_t>* filters, bool modelled) {
  Splitter splitter(data);
  size_t targets = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    uint8_t op = commands[i];
    if (ends_commands(op)) break;
    splitter.command(op);
    if (modelled && modelled_opcode(op)) {
      walk_modelled(op, splitter.model(), splitter);
    } else {
      splitter.predict_count(modelled && i + 1 < commands.size() && predicted_count(op, commands[i + 1]));
      uint32_t count = walk_operands(op, splitter);
      if (modelled && writes_target(op)) splitter.model().wrote(count);
    }
    if (filters && op == OP_OPEN_TARGET) splitter.open_target(targets < filters->size() ? (*filters)[targets++] : 0);
  }
  return splitter.finish();
}

}  // namespace haldrun
