#include "console/key_decoder.h"

#include <cstdint>
#include <vector>

#include "host/ascii.h"
#include "host/cp437.h"

namespace haldrun::console {

namespace {

constexpr char kEsc = '\x1b';
constexpr size_t kLongestSequence = 16;  // longer: not a key, dropped

// BIOS scan codes of one key: plain (Shift on the cursor keys changes none),
// with Shift, with Ctrl, with Alt.
struct ScanCodes {
  uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes kUp{0x48, 0x48, 0x8D, 0x98};
constexpr ScanCodes kDown{0x50, 0x50, 0x91, 0xA0};
constexpr ScanCodes kLeft{0x4B, 0x4B, 0x73, 0x9B};
constexpr ScanCodes kRight{0x4D, 0x4D, 0x74, 0x9D};
constexpr ScanCodes kHome{0x47, 0x47, 0x77, 0x97};
constexpr ScanCodes kEnd{0x4F, 0x4F, 0x75, 0x9F};
constexpr ScanCodes kInsert{0x52, 0x52, 0x92, 0xA2};
constexpr ScanCodes kDelete{0x53, 0x53, 0x93, 0xA3};
constexpr ScanCodes kPageUp{0x49, 0x49, 0x84, 0x99};
constexpr ScanCodes kPageDown{0x51, 0x51, 0x76, 0xA1};
constexpr ScanCodes kShiftTab{0x0F, 0x0F, 0x0F, 0x0F};
constexpr ScanCodes kFunction[12] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

// Alt with a-z, then with 0-9: the US keyboard's scan codes.
constexpr uint8_t kAltLetter[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr uint8_t kAltDigit[10] = {0x81, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80};

enum class Modifier { none, shift, ctrl, alt };

// xterm's modifier parameter is 1 + (Shift 1 | Alt 2 | Ctrl 4); a BIOS key
// carries one of them, Ctrl first.
Modifier xterm_modifier(int parameter) {
  int bits = parameter - 1;
  if (bits & 4) return Modifier::ctrl;
  if (bits & 2) return Modifier::alt;
  if (bits & 1) return Modifier::shift;
  return Modifier::none;
}

DecodedKey extended(const ScanCodes& key, Modifier modifier, size_t consumed) {
  uint8_t code = modifier == Modifier::shift  ? key.shift
                 : modifier == Modifier::ctrl ? key.ctrl
                 : modifier == Modifier::alt  ? key.alt
                                              : key.plain;
  return {DecodedKey::Status::done, std::string{'\0', char(code)}, consumed};
}

DecodedKey character(uint8_t code, size_t consumed) {
  return {DecodedKey::Status::done, std::string(1, char(code)), consumed};
}

DecodedKey dropped(size_t consumed) { return {DecodedKey::Status::done, "", consumed}; }

DecodedKey need_more() { return {DecodedKey::Status::need_more, "", 0}; }

const ScanCodes* key_of_letter(char final) {
  switch (final) {
    case 'A': return &kUp;
    case 'B': return &kDown;
    case 'C': return &kRight;
    case 'D': return &kLeft;
    case 'H': return &kHome;
    case 'F': return &kEnd;
    case 'P': return &kFunction[0];
    case 'Q': return &kFunction[1];
    case 'R': return &kFunction[2];
    case 'S': return &kFunction[3];
    case 'Z': return &kShiftTab;
    default: return nullptr;
  }
}

// The number of "ESC [ n ~" (xterm, tmux, the Linux console, rxvt).
const ScanCodes* key_of_number(int number) {
  switch (number) {
    case 1:
    case 7: return &kHome;
    case 2: return &kInsert;
    case 3: return &kDelete;
    case 4:
    case 8: return &kEnd;
    case 5: return &kPageUp;
    case 6: return &kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return &kFunction[number - 11];
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return &kFunction[number - 12];
    case 23:
    case 24: return &kFunction[number - 13];
    default: return nullptr;
  }
}

std::vector<int> parameters(std::string_view text) {
  std::vector<int> values{0};
  for (char c : text) {
    if (c >= '0' && c <= '9') values.back() = values.back() * 10 + (c - '0');
    else values.push_back(0);
    if (values.back() > 1000) values.back() = 1000;  // no key has such a number
  }
  return values;
}

// A finished CSI or SS3 sequence: its parameter text and its final byte.
DecodedKey finished_sequence(std::string_view params, char final, bool single_shift, size_t consumed) {
  // Private markers ("ESC [ ? 1 c") and intermediates belong to replies and
  // reports, never to a key.
  if (params.find_first_not_of("0123456789;:") != std::string_view::npos) return dropped(consumed);
  std::vector<int> values = parameters(params);
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    const ScanCodes* key = key_of_number(values[0]);
    if (!key) return dropped(consumed);
    Modifier modifier = values.size() > 1 ? xterm_modifier(values[1]) : Modifier::none;
    // rxvt spells its modifiers as the final byte.
    if (final == '^' || final == '@') modifier = Modifier::ctrl;
    if (final == '$') modifier = Modifier::shift;
    return extended(*key, modifier, consumed);
  }
  if (final >= 'a' && final <= 'd') {  // rxvt's arrows: Ctrl after SS3, Shift after CSI
    const ScanCodes* key = key_of_letter(host::ascii_upper(final));
    return extended(*key, single_shift ? Modifier::ctrl : Modifier::shift, consumed);
  }
  const ScanCodes* key = key_of_letter(final);
  if (!key) return dropped(consumed);
  // "ESC [ 1 ; 5 D", and the older "ESC O 5 P" with the modifier alone.
  int modifier = values.size() > 1 ? values[1] : values[0];
  return extended(*key, modifier > 1 ? xterm_modifier(modifier) : Modifier::none, consumed);
}

// Parameters, intermediates, then a final byte: "ESC [ 1 ; 5 D". start is
// the offset of the first byte after the introducer.
DecodedKey control_sequence(std::string_view input, size_t start, bool more_may_follow, bool single_shift) {
  for (size_t i = start; i < input.size(); ++i) {
    char c = input[i];
    if (c == '$' || (c >= 0x40 && c <= 0x7E))
      return finished_sequence(input.substr(start, i - start), c, single_shift, i + 1);
    if (c < 0x20 || c > 0x7E || i >= kLongestSequence) return dropped(i);  // not a key
  }
  if (more_may_follow) return need_more();
  return character(0x1B, 1);
}

// 0 and a scan code given as such.
DecodedKey extended_code(uint8_t scan_code, size_t consumed) {
  return {DecodedKey::Status::done, std::string{'\0', char(scan_code)}, consumed};
}

DecodedKey after_escape(std::string_view input, bool more_may_follow) {
  // Too short to tell yet: wait, or it was a lone Escape.
  auto incomplete = [&] { return more_may_follow ? need_more() : character(0x1B, 1); };
  if (input.size() < 2) return incomplete();
  char next = input[1];
  if (next == '[') {
    if (input.size() < 3) return incomplete();
    if (input[2] == '[') {  // the Linux console's F1-F5: "ESC [ [ A"
      if (input.size() < 4) return incomplete();
      char letter = input[3];
      if (letter >= 'A' && letter <= 'E') return extended(kFunction[letter - 'A'], Modifier::none, 4);
      return dropped(4);
    }
    return control_sequence(input, 2, more_may_follow, false);
  }
  if (next == 'O') {
    // "ESC O" then a key letter or a parameter is SS3; otherwise Alt+O.
    if (input.size() < 3 && more_may_follow) return need_more();
    char c = input.size() < 3 ? '\0' : input[2];
    bool ss3 = (c >= '0' && c <= '9') || c == ';' || key_of_letter(c) || (c >= 'a' && c <= 'd');
    if (ss3) return control_sequence(input, 2, more_may_follow, true);
  }
  char lower = host::ascii_lower(next);
  if (lower >= 'a' && lower <= 'z') return extended_code(kAltLetter[lower - 'a'], 2);
  if (next >= '0' && next <= '9') return extended_code(kAltDigit[next - '0'], 2);
  return character(0x1B, 1);  // Escape, then the next byte on its own
}

DecodedKey utf8_character(std::string_view input, bool more_may_follow) {
  size_t length = host::utf8_length(uint8_t(input[0]));
  if (length == 0) return dropped(1);
  size_t available = std::min(length, input.size());
  for (size_t i = 1; i < available; ++i)
    if ((uint8_t(input[i]) & 0xC0) != 0x80) return dropped(i);  // broken: drop what came
  if (available < length) return more_may_follow ? need_more() : dropped(available);
  auto decoded = host::decode_utf8(input.substr(0, length));
  if (!decoded) return dropped(length);  // overlong or out of range
  auto code = host::cp437_from_unicode(decoded->code);
  if (!code) return dropped(length);
  return character(*code, length);
}

}  // namespace

DecodedKey decode_key(std::string_view input, bool more_may_follow) {
  auto first = uint8_t(input[0]);
  if (first == kEsc) return after_escape(input, more_may_follow);
  if (first == 0x7F) return character(8, 1);         // DEL is the Backspace key
  if (first == 0x00) return extended_code(0x03, 1);  // Ctrl-@, as the BIOS keyboard gives it
  if (first < 0x80) return character(first, 1);
  return utf8_character(input, more_may_follow);
}

}  // namespace haldrun::console
