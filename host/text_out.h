// Writing the program's CP437 texts to a terminal or pipe, as UTF-8.
#pragma once

#include <string_view>

namespace haldrun::host {

// Converts and writes the whole text; errors are ignored, as a console's are.
void write_text(int fd, std::string_view cp437);

}  // namespace haldrun::host
