#include "console/key_decoder.h"

#include <cstdint>
#include <vector>

#include "console/bios_keys.h"
#include "host/ascii.h"
#include "host/cp437.h"

namespace haldrun::console {

namespace {

constexpr char kEsc = '\x1b';
constexpr size_t kLongestSequence = 16;  // longer: not a key, dropped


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
  return {DecodedKey::Status::done, std::string{'\0', char(scan_code(key, modifier))}, consumed};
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
    case 1: case 7: return &kHome;
    case 2: return &kInsert;
    case 3: return &kDelete;
    case 4: case 8: return &kEnd;
    case 5: return &kPageUp;
    case 6: return &kPageDown;
    case 11: case 12: case 13: case 14: case 15: return &kFunction[number - 11];
    case 17: case 18: case 19: case 20: case 21: return &kFunction[number - 12];
    case 23: case 24: return &kFunction[number - 13];
    default: return nullptr;
  }
}

std::vector<int> parameters(std::string_view text) {
  std::vector<int> values{0};
  for (char c : text) {
    if (c >= '0' && c <= '9')
      values.back() = values.back() * 10 + (c - '0');
    else
      values.push_back(0);
    if (values.back() > 1000) values.back() = 1000;  // no key has such a number
  }
  return values;
}

// A finished CSI or SS3 sequence: its parameter text and its final byte.
DecodedKey finished_sequence(std::string_view params, char final, bool single_shift,
                             size_t consumed) {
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
DecodedKey control_sequence(std::string_view input, size_t start, bool more_may_follow,
                            bool single_shift) {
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
  if (first == 0x7F) return character(8, 1);  // DEL is the Backspace key
  if (first == 0x00) return extended_code(0x03, 1);  // Ctrl-@, as the BIOS keyboard gives it
  if (first < 0x80) return character(first, 1);
  return utf8_character(input, more_may_follow);
}

}  // namespace haldrun::console
