#include "host/windows/console_keys.h"

#include "host/cp437.h"

namespace haldrun::host::windows {

namespace {

// How a terminal spells a key that is more than a character: "ESC [ n ~"
// with a number, or a final letter after CSI (or SS3 for F1-F4).
struct Spelling {
  int number;   // 0: a letter key
  char letter;  // the final byte of a letter key
  bool ss3;     // unmodified F1-F4 come as "ESC O P"
};

bool spelling_of(uint16_t vk, Spelling& s) {
  static const int kFunctionNumbers[8] = {15, 17, 18, 19, 20, 21, 23, 24};  // F5-F12
  switch (vk) {
    case 0x21: s = {5, '~', false}; return true;  // PgUp
    case 0x22: s = {6, '~', false}; return true;  // PgDn
    case 0x23: s = {0, 'F', false}; return true;  // End
    case 0x24: s = {0, 'H', false}; return true;  // Home
    case 0x25: s = {0, 'D', false}; return true;  // Left
    case 0x26: s = {0, 'A', false}; return true;  // Up
    case 0x27: s = {0, 'C', false}; return true;  // Right
    case 0x28: s = {0, 'B', false}; return true;  // Down
    case 0x2D: s = {2, '~', false}; return true;  // Insert
    case 0x2E: s = {3, '~', false}; return true;  // Delete
    default:
      if (vk >= 0x70 && vk <= 0x73) {  // F1-F4
        s = {0, char('P' + (vk - 0x70)), true};
        return true;
      }
      if (vk >= 0x74 && vk <= 0x7B) {  // F5-F12
        s = {kFunctionNumbers[vk - 0x74], '~', false};
        return true;
      }
      return false;
  }
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4).
int modifier_parameter(uint32_t state) {
  int bits = 0;
  if (state & kShift) bits |= 1;
  if (state & (kLeftAlt | kRightAlt)) bits |= 2;
  if (state & (kLeftCtrl | kRightCtrl)) bits |= 4;
  return 1 + bits;
}

std::string spelled(const Spelling& s, int modifier) {
  std::string m = modifier > 1 ? ";" + std::to_string(modifier) : "";
  if (s.number) return "\x1b[" + std::to_string(s.number) + m + "~";
  if (modifier > 1) return "\x1b[1" + m + s.letter;
  return std::string(s.ss3 ? "\x1bO" : "\x1b[") + s.letter;
}

constexpr uint16_t kTab = 0x09;

}  // namespace

std::string terminal_bytes_for(const ConsoleKey& key) {
  uint16_t vk = key.virtual_key;
  Spelling s;
  if (spelling_of(vk, s)) return spelled(s, modifier_parameter(key.control_state));
  if (vk == kTab && (key.control_state & kShift)) return "\x1b[Z";
  bool ctrl = key.control_state & (kLeftCtrl | kRightCtrl);
  bool alt = key.control_state & (kLeftAlt | kRightAlt);
  // Alt with a letter or a digit is ESC and the key; Ctrl with Alt is
  // AltGr, and the character it typed counts.
  if (alt && !ctrl) {
    if (vk >= 'A' && vk <= 'Z') return std::string{'\x1b', char(vk - 'A' + 'a')};
    if (vk >= '0' && vk <= '9') return std::string{'\x1b', char(vk)};
    return "";
  }
  if (key.character == 0) return "";
  std::string bytes;
  append_utf8(bytes, key.character);
  return bytes;
}

}  // namespace haldrun::host::windows
