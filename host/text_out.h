// Writing the program's CP437 texts to a terminal or pipe, as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file.h"

namespace haldrun::host {

// Converts and writes the whole text to a standard stream; errors are ignored, as a console's are.
void write_text(NativeHandle stream, std::string_view cp437);

// The character the code page draws for a byte, as UTF-8: the controls too
// (☺ for 1, ← for 27, ⌂ for 127), as the text-mode screen shows them in a cell.
const std::string& glyph_utf8(uint8_t c);

// In a run's text a NUL marks the byte after it as one of a name's, drawn
// as its glyph though it is a line end: a payload's names are one line
// each. No text of a run holds a NUL of its own, since every payload string
// ends at its first.
inline constexpr char kNameByteMark = '\0';

// Where a run's text has a line end at i: "\n", or "\r" before "\n", not
// marked.
bool run_line_end_at(std::string_view cp437, size_t i);

// A text that came from a payload, made safe for any terminal: its line
// ends ("\n", and the pair "\r\n") stay, every other control byte becomes
// its glyph, so nothing in it can move the cursor, ring or start an escape.
// A marked byte is a glyph and its mark is dropped.
std::string shown_lines_utf8(std::string_view cp437);
// Every byte as its glyph, line ends too: a payload string on one line.
std::string shown_utf8(std::string_view cp437);
// A UTF-8 text with each control byte as its glyph, the rest as it is: a
// host's file name in a one-line message. (No control byte is ever part of
// a longer UTF-8 character.)
std::string shown_controls_utf8(std::string_view utf8);
// The same as shown_lines_utf8, written whole to stream; errors are ignored.
void write_shown_lines(NativeHandle stream, std::string_view cp437);

}  // namespace haldrun::host
