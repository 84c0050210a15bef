// The destination prompt: a one-line editor that starts on "C:\AVELIN".
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace haldrun::console {

// The longest text the field takes.
inline constexpr int kFieldTextLimit = 45;

// Enter: destination becomes the text in capitals (a-z only) and one
// backslash, and the result is true. Escape: false, destination untouched.
bool ask_destination(Console& console, std::string& destination);

}  // namespace haldrun::console
