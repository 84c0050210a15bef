// The operands of one command, walked in the order its handler reads
// them, for code that takes a payload apart without running it.
#pragma once

#include <cstdint>

#include "engine/format/format.h"

namespace haldrun {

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
        if (op == OP_SEEK_FORWARD || op == OP_SEEK_BACK) take.seek();
        else take.fixed(4);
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

}  // namespace haldrun
