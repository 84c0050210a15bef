// The 22 edit commands: ADD, COPY, SKIP, BACK and REPLACE in four length
// classes each, and the two 32-bit seeks of the source.
#pragma once

#include <cstdint>

#include "engine/format/format.h"

namespace haldrun {

struct RunState;
using Handler = void (*)(RunState&);

// The handler of edit opcode op (10..31).
Handler edit_handler(uint8_t op);

// The byte count of an edit in class c: 1, 2, or read from the data stream.
uint32_t read_count(RunState& run, LengthClass c);

}  // namespace haldrun
