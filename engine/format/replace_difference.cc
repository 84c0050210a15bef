/*
 * Turns the literals of a payload's REPLACE commands into differences against the old files, or
 * back again. A walk reads the opcodes in order, takes their operands from the data stream and
 * follows the source position, since that decides which old byte each literal is paired with.
 * Literals are rewritten in place in a copy of the payload, so no length changes and the trailer
 * stays valid. Positions never depend on literal values, so both directions meet the same old
 * bytes.
 */
#include "engine/format/replace_difference.h"

#include <stdexcept>

#include "engine/format/format.h"
#include "engine/format/operand_walk.h"

namespace haldrun {

namespace {

// The data stream read as the handlers read it, the source followed.
class DifferenceWalk {
 public:
  // coding: new bytes to differences; else differences back to new bytes.
  DifferenceWalk(std::span<uint8_t> data, const OldFileBytes& old_file, DifferenceKind kind, bool coding)
      : data_(data), old_file_(old_file), kind_(kind), coding_(coding) {}

  // The operand walk calls back into the takes below, which fill seek_, name_ and literals_. The
  // first two are cleared beforehand because string() appends, and a name left over would run into
  // the next one.
  void command(uint8_t op) {
    seek_ = 0;
    name_.clear();
    uint32_t count = walk_operands(op, *this);
    if (op == OP_OPEN_SOURCE) open(old_file_(name_));
    else if (op == OP_CLOSE_SOURCE) open_ = false;
    else if (op == OP_SEEK_FORWARD) move(int32_t(seek_));
    else if (op == OP_SEEK_BACK) move(int32_t(0u - seek_));
    else if (is_family_opcode(op)) family(op, count);
  }

  size_t replaces() const { return replaces_; }
  std::vector<uint8_t>& replaced() { return replaced_; }

  // The operand walk's takes.
  uint32_t fixed(size_t n) {
    // Big-endian, as PayloadWriter::edit writes a long count: bytes 12 34 give 0x1234.
    uint32_t value = 0;
    for (const uint8_t b : bytes(n)) value = value << 8 | b;
    return value;
  }
  void seek() { seek_ = decode_u32le(bytes(4).data()); }
  void string() {
    for (uint8_t b; (b = bytes(1)[0]) != 0;) name_.push_back(char(b));
  }
  // Keeps a view into the data stream, not a copy, so replace() can change the payload's bytes
  // through it.
  void literals(uint32_t count) { literals_ = bytes(count); }

 private:
  std::span<uint8_t> bytes(size_t n) {
    // Compares with what is left instead of adding n to at_, which could overflow; at_ never
    // passes the size, so the subtraction cannot wrap.
    if (data_.size() - at_ < n) throw std::runtime_error("the payload's commands read past its data stream");
    at_ += n;
    return data_.subspan(at_ - n, n);
  }
  void open(std::span<const uint8_t> file) {
    source_ = file;
    position_ = 0;
    open_ = true;
  }
  // As SourceFile::move: never to before the start.
  void move(int64_t amount) {
    // A move to before the start is dropped whole, not cut short: from position 5, going back 8
    // leaves 5.
    if (amount < 0 && uint64_t(-amount) > position_) return;
    // A negative amount works through wrapping: 100 plus uint64_t(-10) is 90.
    position_ += uint64_t(amount);
  }
  void family(uint8_t op, uint32_t count) {
    switch (family_of(op)) {
      case Family::Add: break;
      case Family::Copy:  // at the end, a copy leaves the position there
        // Stops at the file's end: in a file of 100 bytes, a copy of 20 from 90 ends at 100. A
        // position already past the end stays put.
        if (position_ < source_.size()) position_ = std::min<uint64_t>(position_ + count, source_.size());
        break;
      case Family::Skip: move(count); break;
      case Family::Back: move(-int64_t(count)); break;
      case Family::Replace: replace(); break;
    }
  }
  void replace() {
    if (!open_) throw std::runtime_error("the payload replaces bytes with no source open");
    ++replaces_;
    // Starts at 0 for each command. Carried, new bytes 00 01 over old FF 00 give 01 with a carry
    // of 1, then 00.
    unsigned carry = 0;
    for (uint8_t& b : literals_) {
      uint8_t old = position_ < source_.size() ? source_[position_] : kPastOldEnd;
      b = coding_ ? replace_difference(kind_, b, old, carry) : rebuilt_byte(kind_, b, old, carry);
      // Advances past the old file's end too, unlike a copy, so later moves start from the
      // position the literals reached.
      ++position_;
    }
    replaced_.insert(replaced_.end(), literals_.begin(), literals_.end());
  }

  std::span<uint8_t> data_;
  const OldFileBytes& old_file_;
  DifferenceKind kind_;
  bool coding_;
  size_t at_ = 0;
  uint32_t seek_ = 0;  // a seek's amount
  std::string name_;
  std::span<uint8_t> literals_;
  std::span<const uint8_t> source_;
  bool open_ = false;
  uint64_t position_ = 0;
  size_t replaces_ = 0;
  std::vector<uint8_t> replaced_;
};

}  // namespace

namespace {

CodedPayload walked(const std::vector<uint8_t>& plain, const OldFileBytes& old_file, DifferenceKind kind,
                    bool coding) {
  // Works on a copy, leaving the caller's payload as it was. The input must end in a trailer whose
  // lengths fit it, as they place both streams.
  std::vector<uint8_t> out = plain;
  Trailer t = decode_trailer(out.data() + out.size() - kTrailerSize);
  std::span<uint8_t> data(out.data(), t.datalen);
  std::span<const uint8_t> commands(out.data() + t.datalen, t.cmdlen);
  DifferenceWalk walk(data, old_file, kind, coding);
  for (uint8_t op : commands) {
    // Whatever follows the end or an unknown opcode keeps its bytes, as the operands of such an
    // opcode could not be measured.
    if (op == OP_END || op >= kOpcodeCount) break;
    walk.command(op);
  }
  return {std::move(out), walk.replaces(), std::move(walk.replaced())};
}

}  // namespace

CodedPayload with_replace_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                      DifferenceKind kind) {
  return walked(plain, old_file, kind, true);
}

// Gives the original bytes back only with the same kind and the same old files that the
// differences were made with.
CodedPayload with_replace_rebuilt(const std::vector<uint8_t>& coded, const OldFileBytes& old_file,
                                  DifferenceKind kind) {
  return walked(coded, old_file, kind, false);
}

}  // namespace haldrun
