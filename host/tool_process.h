// What a command-line tool (haldrun-pack) asks of its process, where the
// systems differ: its arguments in UTF-8, its standard output byte for
// byte.
#pragma once

#include <string>
#include <vector>

namespace haldrun::host {

// The program's arguments in UTF-8: POSIX hands them over as they are,
// Windows in UTF-16, which the narrow argv would spell in its code page.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard output and error take bytes as they are: on Windows no "\n"
// becomes "\r\n", so the tool writes what it writes on POSIX.
void use_binary_output();

}  // namespace haldrun::host
