// A key event of the Windows console as the bytes a terminal sends for the
// same key, which the console's key decoder then maps onto the BIOS
// keyboard's codes like any terminal's: one key table for every host. A
// pure function of the event's fields (no Windows header), so that every
// key can be checked from a table on any host.
#pragma once

#include <cstdint>
#include <string>

namespace haldrun::host::windows {

struct ConsoleKey {
  uint16_t virtual_key = 0;
  char32_t character = 0;      // what the layout typed; 0 for none
  uint32_t control_state = 0;  // the console's modifier bits
};

// The console's modifier bits (dwControlKeyState).
inline constexpr uint32_t kRightAlt = 0x01, kLeftAlt = 0x02, kRightCtrl = 0x04, kLeftCtrl = 0x08, kShift = 0x10;

// The bytes of one key press: "" for a key that has none (a modifier alone).
std::string terminal_bytes_for(const ConsoleKey& key);

}  // namespace haldrun::host::windows
