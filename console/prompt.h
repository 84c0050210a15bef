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

// True for a key the prompt ignores: Tab, and the 0 of an extended key,
// whose second byte is read here and dropped.
bool filter_key(Console& console, uint8_t key);

}  // namespace haldrun::console
