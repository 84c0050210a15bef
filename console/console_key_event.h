// A key event of the Windows console as the BIOS keyboard gives it: the
// character code, or 0 and a scan code. A pure function of the event's
// fields, so that every key can be checked from a table on any host.
#pragma once

#include <cstdint>
#include <string>

namespace haldrun::console {

struct ConsoleKeyEvent {
  uint16_t virtual_key = 0;
  char32_t character = 0;       // what the layout typed; 0 for none
  uint32_t control_state = 0;   // the console's modifier bits
};

// The console's modifier bits (dwControlKeyState).
inline constexpr uint32_t kRightAlt = 0x01, kLeftAlt = 0x02, kRightCtrl = 0x04, kLeftCtrl = 0x08,
                          kShift = 0x10;

// The key bytes of one key press: "" when the BIOS keyboard has no code for
// it (a modifier alone, a character code page 437 lacks).
std::string bios_keys_for(const ConsoleKeyEvent& event);

}  // namespace haldrun::console
