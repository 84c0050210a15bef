// read_key: one key byte per call from standard input, a terminal or a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "host/file.h"

namespace haldrun::console {

// Input ended during a key wait: the program ends with exit code 130.
struct InputEnded : std::runtime_error {
  InputEnded() : std::runtime_error("end of input during a key wait") {}
};

// How long the bytes after an ESC may take to come before the ESC counts as
// the Escape key: a terminal sends a sequence in one write, a person types
// Escape and a letter much further apart.
inline constexpr int kEscapeDelayMs = 60;

struct Keyboard {
  explicit Keyboard(host::NativeHandle input_) : input(input_) {}
  host::NativeHandle input;
  // While a wait has no key, a readable wake calls on_wake (which must
  // empty it) and the wait goes on: a new window size is drawn meanwhile.
  host::NativeHandle wake = host::kNoHandle;
  std::function<void()> on_wake;
  std::string undecoded;  // bytes read but not yet a whole key
  std::string keys;       // key bytes decoded, not yet handed out
  bool ended = false;     // the input gave its end (or an error)
};

// The next key byte, oldest first; an extended key gives 0, then its scan
// code on the next call. Throws InputEnded when the input has no more keys.
// Ctrl-C, if it arrives as a byte (a pipe), is the break key: SIGINT is
// raised and the break handler ends the program.
uint8_t read_key(Keyboard& keyboard);

}  // namespace haldrun::console
