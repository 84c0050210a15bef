// read_key: one key byte per call from standard input, a terminal or a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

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
  explicit Keyboard(int fd_) : fd(fd_) {}
  int fd;
  // While a wait has no key, a readable wake_fd calls on_wake (which must
  // empty it) and the wait goes on: a new window size is drawn meanwhile.
  int wake_fd = -1;
  std::function<void()> on_wake;
  std::string undecoded;  // bytes read but not yet a whole key
  std::string keys;       // key bytes decoded, not yet handed out
  bool ended = false;     // the fd gave end of input (or an error)
};

// The next key byte, oldest first; an extended key gives 0, then its scan
// code on the next call. Throws InputEnded when the input has no more keys.
// Ctrl-C, if it arrives as a byte (a pipe), is the break key: SIGINT is
// raised and the break handler ends the program.
uint8_t read_key(Keyboard& keyboard);

}  // namespace haldrun::console
