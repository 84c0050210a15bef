// Writing the program's CP437 texts to a terminal or pipe, as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace haldrun::host {

// Converts and writes the whole text; errors are ignored, as a console's are.
void write_text(int fd, std::string_view cp437);

// The character the code page draws for a byte, as UTF-8: the controls too
// (☺ for 1, ← for 27, ⌂ for 127), as a PC screen shows them in a cell.
const std::string& glyph_utf8(uint8_t c);

// A text that came from a payload, made safe for any terminal: its line
// ends ("\n", and the pair "\r\n") stay, every other control byte becomes
// its glyph, so nothing in it can move the cursor, ring or start an escape.
std::string shown_lines_utf8(std::string_view cp437);
// Every byte as its glyph, line ends too: a payload string on one line.
std::string shown_utf8(std::string_view cp437);
// The same as shown_lines_utf8, written whole to fd; errors are ignored.
void write_shown_lines(int fd, std::string_view cp437);

}  // namespace haldrun::host
