// Writing the program's CP437 texts to a terminal or pipe, as UTF-8.
#pragma once

#include <string_view>

namespace haldrun::host {

// Converts and writes the whole text; errors are ignored, as a console's are.
void write_text(int fd, std::string_view cp437);

// The same for text that holds names or messages from outside: its control
// bytes are shown as their glyphs, only its line ends are kept.
void write_shown_text(int fd, std::string_view cp437);

}  // namespace haldrun::host
