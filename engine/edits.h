// The 22 edit commands: ADD, COPY, SKIP, BACK and REPLACE in four length
// classes each, and the two 32-bit seeks of the source.
#pragma once

#include <cstdint>

namespace haldrun {

struct RunState;
using Handler = void (*)(RunState&);

// The handler of edit opcode op (10..31).
Handler edit_handler(uint8_t op);

}  // namespace haldrun
