// The dialogue's run-wide state, handed by reference to every screen.
#pragma once

#include <cstdint>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"

namespace haldrun::console {

struct Console {
  Console(host::NativeHandle in, host::NativeHandle out, host::NativeHandle err) : screen(out, err), keyboard(in) {}

  Screen screen;
  Keyboard keyboard;
  uint16_t saved_video_mode = 0;  // get_video_mode at start, for leave_program
  std::string destination;        // DestinationDir: CP437, ends with a backslash
  std::string payload_path;       // empty: the program's own file
};

// A key, once the screen shows everything written before the wait.
inline uint8_t wait_for_key(Console& console) {
  flush_screen(console.screen);
  return read_key(console.keyboard);
}

}  // namespace haldrun::console
