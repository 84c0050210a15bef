// In a compressed payload whose envelope says so (codecs 5 to 8), the
// operands that name and stamp files travel coded against what came
// before, for the payloads of many small files, where they are most of the
// bytes: a file's name is written three times or more (its check, its
// source, its install), its new stamp twice, its new length three times.
//
// - A name (of OP_FIND_SOURCE, OP_CHECK_SOURCE, OP_OPEN_TARGET,
//   OP_OPEN_SOURCE, OP_INSTALL) travels in a names part of its own, in
//   reading order: a code byte, 0 then the name as the plain stream has
//   it, or a reference to a name written before, counted from the last
//   name of the same operand (its slot). Text on its own packs smaller
//   than among the counts or the literals.
// - The numbers of OP_CHECK_SOURCE, OP_OPEN_TARGET and OP_CLOSE_TARGET
//   travel in the seeks part, each as its difference (mod 2^32) against a
//   prediction: the new length against the old, a target's stamp against
//   the new stamp checked for the file its block opens first.
// - The count operand of the ADD, COPY or REPLACE that ends a source (the
//   next command is OP_CLOSE_SOURCE) travels as its difference against
//   the bytes the target still lacks.
//
// The join of the data stream undoes both, so the run reads the plain
// data stream and checks every stamp as it stands there: a prediction only
// makes a number cheaper, never the check weaker. Defined here for
// haldrun-pack and the installer alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format.h"

namespace haldrun {

enum class NameSlot : uint8_t { Find, Check, OpenTarget, OpenSource, InstallFrom, InstallTo };
constexpr size_t kNameSlots = 6;

// The code byte of a name: kNameWritten, then the name and its NUL;
// kNameFar, then a u16le d: a reference to the name written d + 1 names
// before the last written; or, from kNameNearest up, a reference to the
// name at the slot's last index + 1 + (code - kNameNext) in the table of
// written names (indexed from 0 in the order written).
constexpr uint8_t kNameWritten = 0;
constexpr uint8_t kNameFar = 1;
constexpr uint8_t kNameNearest = 2;
constexpr uint8_t kNameNext = 128;
// The written names a reference reaches back to; an older one is gone,
// which bounds the join's memory.
constexpr size_t kNameTableSize = 4096;

// The edits that write to the target, whose counts the model follows.
constexpr bool writes_target(uint8_t op) {
  return is_family_opcode(op) && family_of(op) != Family::Skip && family_of(op) != Family::Back;
}
// Whether op's count operand is predicted where next follows it.
constexpr bool predicted_count(uint8_t op, uint8_t next) {
  return writes_target(op) && count_operand_size(class_of(op)) > 0 && next == OP_CLOSE_SOURCE;
}
// The count operand of size bytes coded against the prediction; and back.
constexpr uint32_t count_mask(size_t size) { return size == 1 ? 0xFF : 0xFFFF; }
constexpr uint32_t count_base(size_t size) { return size == 1 ? kShortBase : kLongBase; }
constexpr uint32_t coded_count(uint32_t operand, uint32_t left, size_t size) {
  return (operand - (left - count_base(size))) & count_mask(size);
}
constexpr uint32_t plain_count(uint32_t coded, uint32_t left, size_t size) {
  return (coded + (left - count_base(size))) & count_mask(size);
}

constexpr bool modelled_opcode(uint8_t op) {
  return op == OP_OPEN_TARGET || op == OP_CLOSE_TARGET || op == OP_OPEN_SOURCE || op == OP_INSTALL ||
         op == OP_FIND_SOURCE || op == OP_CHECK_SOURCE;
}

// The state both sides keep as the operands go by.
class OperandModel {
 public:
  // A name's code and, for kNameFar, its distance.
  struct Code {
    uint8_t code = kNameWritten;
    uint16_t far = 0;
  };
  // The name a code refers to in slot; null where it refers to none.
  const std::string* named(NameSlot slot, Code code) const;
  // The code for name in slot: the nearest reference that reaches it, else
  // kNameWritten.
  Code code_for(NameSlot slot, std::string_view name) const;
  // After each name, written (then name is its text) or referred to.
  void used(NameSlot slot, Code code, std::string_view name);

  // The predictions, and what they follow.
  uint32_t target_length() const;  // of OP_OPEN_TARGET: the next file's new length
  FileStamp block_stamp() const;   // of OP_CLOSE_TARGET
  void target_opened(uint32_t length) {
    block_file_ = -1;
    target_left_ = length;
  }
  // The last count of a source, the count operand of an ADD, COPY or
  // REPLACE right before OP_CLOSE_SOURCE, is predicted as the bytes the
  // target still lacks: its OP_OPEN_TARGET's length less what the ADD,
  // COPY and REPLACE since wrote.
  void wrote(uint32_t count) { target_left_ -= count; }
  uint32_t target_left() const { return target_left_; }
  void source_opened();
  void checked(FileStamp new_stamp);  // after OP_CHECK_SOURCE's numbers

 private:
  struct Entry {
    std::string name;
    FileStamp stamp;
    bool checked = false;
  };
  int64_t referred(NameSlot slot, Code code) const;
  const Entry* entry(int64_t index) const;

  std::vector<Entry> table_;  // written name i at i % kNameTableSize, from the first
  int64_t written_ = 0;
  int64_t last_[kNameSlots] = {-1, -1, -1, -1, -1, -1};
  int64_t block_file_ = -1;  // the name the block's first OP_OPEN_SOURCE gave
  uint32_t target_left_ = 0;
};

// One modelled command's operands in reading order: take.name(slot) for a
// name, take.text() for a message, take.name_count() for OP_FIND_SOURCE's
// u8, take.number(prediction) for a u32, which gives back its value.
template <typename Take>
void walk_modelled(uint8_t op, OperandModel& model, Take& take) {
  switch (op) {
    case OP_OPEN_TARGET:
      take.name(NameSlot::OpenTarget);
      model.target_opened(take.number(model.target_length()));
      return;
    case OP_CLOSE_TARGET: {
      FileStamp s = model.block_stamp();
      take.number(s.length);
      take.number(s.crc);
      return;
    }
    case OP_OPEN_SOURCE:
      take.name(NameSlot::OpenSource);
      model.source_opened();
      return;
    case OP_INSTALL:
      take.name(NameSlot::InstallFrom);
      take.name(NameSlot::InstallTo);
      return;
    case OP_FIND_SOURCE:
      take.text();
      for (uint32_t n = take.name_count(); n > 0; --n) take.name(NameSlot::Find);
      return;
    case OP_CHECK_SOURCE: {
      take.name(NameSlot::Check);
      FileStamp now;
      now.length = take.number(0);
      take.number(0);
      FileStamp next;
      next.length = take.number(now.length);
      next.crc = take.number(0);
      model.checked(next);
      return;
    }
    default: return;
  }
}

}  // namespace haldrun
