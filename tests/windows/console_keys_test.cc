// The Windows console's key events as BIOS keys: every kind of key from a
// table of events (virtual-key code, character, modifier state), through
// the bytes the host hands on and the key decoder that takes them.
#include <gtest/gtest.h>

#include <string>

#include "console/key_decoder.h"
#include "host/windows/console_keys.h"

namespace haldrun::host::windows {
namespace {

// The braces build a string of two characters, so the leading zero byte is kept; made from a C
// string, it would end at that zero.
std::string extended(uint8_t code) { return std::string{'\0', char(code)}; }

// The BIOS keys of one event, as the console's keyboard decodes them.
std::string bios_keys_for(const ConsoleKey& key) {
  std::string bytes = terminal_bytes_for(key), keys;
  // One event may give several bytes, and the decoder takes one key from the front at a time, so
  // the loop runs until nothing is left over. An event that gives no bytes skips it and yields an
  // empty string. Each round must consume at least one byte, or the loop would not end.
  while (!bytes.empty()) {
    console::DecodedKey decoded = console::decode_key(bytes, false);
    keys += decoded.keys;
    bytes.erase(0, decoded.consumed);
  }
  return keys;
}

// The character alone does not settle the result. Right Alt with M gives the extended Alt code,
// but right Alt together with left Ctrl is AltGr, and the character it typed, ~, comes through as
// it is. Keys such as the arrows carry character 0 and are told apart by virtual-key code, with
// the modifiers choosing among codes: Left is 0x4B, Ctrl+Left 0x73. Shift or Alt pressed alone
// must give nothing.
TEST(ConsoleKeys, EveryKindOfKeyGivesTheBiosCodes) {
  struct Case {
    const char* what;
    ConsoleKey event;
    std::string keys;
  };
  const Case cases[] = {
      {"1", {'1', U'1', 0}, "1"},
      {"a", {'A', U'a', 0}, "a"},
      {"Shift+a", {'A', U'A', kShift}, "A"},
      {"é", {0xDE, U'é', 0}, "\x82"},
      {"Enter", {0x0D, U'\r', 0}, "\r"},
      {"Backspace", {0x08, U'\b', 0}, "\b"},
      {"Escape", {0x1B, U'\x1b', 0}, "\x1b"},
      {"Tab", {0x09, U'\t', 0}, "\t"},
      {"Shift+Tab", {0x09, U'\t', kShift}, extended(0x0F)},
      {"Ctrl+A", {'A', U'\x01', kLeftCtrl}, "\x01"},
      {"Alt+N", {'N', U'n', kLeftAlt}, extended(0x31)},
      {"Alt+M", {'M', U'm', kRightAlt}, extended(0x32)},
      {"Alt+Shift+N", {'N', U'N', kLeftAlt | kShift}, extended(0x31)},
      {"Alt+1", {'1', U'1', kLeftAlt}, extended(0x78)},
      {"Alt+0", {'0', U'0', kLeftAlt}, extended(0x81)},
      {"AltGr+2 (~ on a French keyboard)", {'2', U'~', kRightAlt | kLeftCtrl}, "~"},
      {"Up", {0x26, 0, 0}, extended(0x48)},
      {"Down", {0x28, 0, 0}, extended(0x50)},
      {"Left", {0x25, 0, 0}, extended(0x4B)},
      {"Right", {0x27, 0, 0}, extended(0x4D)},
      {"Ctrl+Left", {0x25, 0, kRightCtrl}, extended(0x73)},
      {"Alt+Up", {0x26, 0, kLeftAlt}, extended(0x98)},
      {"Home", {0x24, 0, 0}, extended(0x47)},
      {"End", {0x23, 0, 0}, extended(0x4F)},
      {"PgUp", {0x21, 0, 0}, extended(0x49)},
      {"PgDn", {0x22, 0, 0}, extended(0x51)},
      {"Insert", {0x2D, 0, 0}, extended(0x52)},
      {"Delete", {0x2E, 0, 0}, extended(0x53)},
      {"F1", {0x70, 0, 0}, extended(0x3B)},
      {"F10", {0x79, 0, 0}, extended(0x44)},
      {"F11", {0x7A, 0, 0}, extended(0x85)},
      {"F12", {0x7B, 0, 0}, extended(0x86)},
      {"Shift+F1", {0x70, 0, kShift}, extended(0x54)},
      {"Ctrl+F12", {0x7B, 0, kLeftCtrl}, extended(0x8A)},
      {"Alt+F5", {0x74, 0, kLeftAlt}, extended(0x6C)},
      {"Shift alone", {0x10, 0, kShift}, ""},
      {"Alt alone", {0x12, 0, kLeftAlt}, ""},
      {"a character code page 437 lacks", {'E', U'€', 0}, ""},
      {"Alt with a key that has no BIOS code", {0xBA, U';', kLeftAlt}, ""},
  };
  // Both sides are std::string, so the comparison goes by length and sees past the zero byte that
  // starts an extended key.
  for (const Case& c : cases) EXPECT_EQ(bios_keys_for(c.event), c.keys) << c.what;
}

}  // namespace
}  // namespace haldrun::host::windows
