// Where read_key's input comes from: the bytes of a terminal or a pipe, or,
// on a Windows console, its key events already as BIOS keys.
#pragma once

#include "console/keyboard.h"

namespace haldrun::console {

// Appends what the input has: bytes to keyboard.undecoded, or key bytes
// straight to keyboard.keys. Waits at most timeout_ms (-1: for ever) and
// meanwhile calls on_wake when the window changed. False when nothing came
// in time, or the input ended (keyboard.ended is then set).
bool read_more(Keyboard& keyboard, int timeout_ms);

}  // namespace haldrun::console
