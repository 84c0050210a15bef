// Code page 437, the encoding of every text inside the program, and UTF-8,
// the encoding of the host's terminals and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haldrun::host {

// Bytes 0..127 stay as they are (controls included); 128..255 become the
// characters of the code page.
std::string cp437_to_utf8(std::string_view cp437);

// The byte that spells a Unicode character, or nullopt when the code page
// lacks it. ASCII maps to itself.
std::optional<uint8_t> cp437_from_unicode(char32_t c);

// Appends the UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t c);

// One UTF-8 character at the front of text: its code point and length, or
// nullopt when the bytes are not (yet) a whole, valid character.
struct Utf8Char {
  char32_t code;
  size_t length;
};
std::optional<Utf8Char> decode_utf8(std::string_view text);

// How many bytes the UTF-8 character that starts with lead takes: 1 for
// ASCII, 2 to 4 for a lead byte, 0 for a continuation or a byte that
// starts none.
size_t utf8_length(uint8_t lead);

// A whole UTF-8 text in CP437, or nullopt when some character is not there.
std::optional<std::string> utf8_to_cp437(std::string_view utf8);

}  // namespace haldrun::host
