// The operands of one command, walked in the order its handler reads
// them, for code that takes a payload apart without running it.
#pragma once

#include <cstdint>

#include "engine/format/format.h"

namespace haldrun {

// A count's bytes and the number of a name list, through take.count(n)
// and take.names() where the walk has them, else as any fixed number.
template <typename Take>
uint32_t take_count(Take& take, size_t n) {
  if constexpr (requires { take.count(n); }) return take.count(n);
  else return take.fixed(n);
}
template <typename Take>
uint32_t take_name_count(Take& take) {
  if constexpr (requires { take.names(); }) return take.names();
  else return take.fixed(1);
}

// One command's operands in reading order: take.fixed(n) for the n bytes
// of a number, take.seek() for a seek's amount, take.string() for a string
// and its NUL, take.literals(count) for its literal bytes, last. A count
// and a name list's number are given back big-endian, by the hooks above
// or by fixed; the other numbers' values are the Take's own business.
// Gives the command's byte count: an edit's, 0 for any other command.
template <typename Take>
uint32_t walk_operands(uint8_t op, Take& take) {
  const OpcodeInfo& info = kOpcodeInfo[op];
  LengthClass implied = is_family_opcode(op) ? class_of(op) : LengthClass::Short;
  uint32_t count = implied == LengthClass::One ? 1 : implied == LengthClass::Two ? 2 : 0;
  for (uint8_t i = 0; i < info.operand_count; ++i) {
    switch (info.operands[i]) {
      case Operand::String: take.string(); break;
      case Operand::U8: take.fixed(1); break;
      case Operand::U16: take.fixed(2); break;
      case Operand::U32:
        if (op == OP_SEEK_FORWARD || op == OP_SEEK_BACK) take.seek();
        else take.fixed(4);
        break;
      case Operand::Count: {
        LengthClass c = class_of(op);
        count = (c == LengthClass::Short ? kShortBase : kLongBase) + take_count(take, count_operand_size(c));
        break;
      }
      case Operand::Literals: take.literals(count); break;
      case Operand::Names:
        for (uint32_t n = take_name_count(take); n > 0; --n) take.string();
        break;
    }
  }
  return count;
}

}  // namespace haldrun
