#include "console/console_key_event.h"

#include "console/bios_keys.h"
#include "host/cp437.h"

namespace haldrun::console {

namespace {

// The virtual-key codes of the keys that have a scan code of their own.
const ScanCodes* extended_key(uint16_t virtual_key) {
  switch (virtual_key) {
    case 0x21: return &kPageUp;
    case 0x22: return &kPageDown;
    case 0x23: return &kEnd;
    case 0x24: return &kHome;
    case 0x25: return &kLeft;
    case 0x26: return &kUp;
    case 0x27: return &kRight;
    case 0x28: return &kDown;
    case 0x2D: return &kInsert;
    case 0x2E: return &kDelete;
    default:
      if (virtual_key >= 0x70 && virtual_key <= 0x7B) return &kFunction[virtual_key - 0x70];
      return nullptr;
  }
}

constexpr uint16_t kTab = 0x09;

// One modifier per BIOS key, Ctrl first, as the terminal's decoder takes it.
Modifier modifier_of(uint32_t state) {
  if (state & (kLeftCtrl | kRightCtrl)) return Modifier::ctrl;
  if (state & (kLeftAlt | kRightAlt)) return Modifier::alt;
  if (state & kShift) return Modifier::shift;
  return Modifier::none;
}

std::string extended(uint8_t code) { return std::string{'\0', char(code)}; }

}  // namespace

std::string bios_keys_for(const ConsoleKeyEvent& event) {
  uint16_t vk = event.virtual_key;
  if (const ScanCodes* key = extended_key(vk)) return extended(scan_code(*key, modifier_of(event.control_state)));
  if (vk == kTab && (event.control_state & kShift)) return extended(kShiftTab.plain);
  bool ctrl = event.control_state & (kLeftCtrl | kRightCtrl);
  bool alt = event.control_state & (kLeftAlt | kRightAlt);
  // Ctrl with Alt is AltGr: the character it typed counts.
  if (alt && !ctrl) {
    if (vk >= 'A' && vk <= 'Z') return extended(kAltLetter[vk - 'A']);
    if (vk >= '0' && vk <= '9') return extended(kAltDigit[vk - '0']);
    return "";
  }
  if (event.character == 0) return "";
  auto code = host::cp437_from_unicode(event.character);
  return code ? std::string(1, char(*code)) : "";
}

}  // namespace haldrun::console
