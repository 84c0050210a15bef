#include "console/keyboard.h"

#include "console/key_decoder.h"
#include "host/terminal.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kCtrlC = 3;

// Waits at most timeout_ms (-1: for ever) until the input has something to
// read (or an end, or an error, which the read then reports), waking the
// keyboard's owner meanwhile. False when nothing came in time.
bool wait_for_input(Keyboard& keyboard, int timeout_ms) {
  if (timeout_ms < 0 && keyboard.wake == host::kNoHandle) return true;  // the read blocks
  for (;;) {
    switch (host::wait_for_input(keyboard.input, keyboard.wake, timeout_ms)) {
      case host::Ready::Input: return true;
      case host::Ready::TimedOut: return false;
      case host::Ready::Wake: keyboard.on_wake(); break;
    }
  }
}

// Appends what the input has; waits at most timeout_ms (-1: for ever). Returns
// false when nothing came in time.
bool read_more(Keyboard& keyboard, int timeout_ms) {
  if (!wait_for_input(keyboard, timeout_ms)) return false;
  char buffer[256];
  long n = host::read_stream(keyboard.input, buffer, sizeof buffer);
  if (n <= 0) {
    keyboard.ended = true;  // a closed pipe, a hung-up terminal, a bad handle alike
    return false;
  }
  keyboard.undecoded.append(buffer, size_t(n));
  return true;
}

// Decodes from the undecoded bytes until some key bytes are queued.
void decode_next(Keyboard& keyboard) {
  bool waited = false;  // the escape delay has passed for these bytes
  while (keyboard.keys.empty()) {
    if (keyboard.undecoded.empty()) {
      if (keyboard.ended || !read_more(keyboard, -1)) throw InputEnded();
      waited = false;
      continue;
    }
    DecodedKey key = decode_key(keyboard.undecoded, !keyboard.ended && !waited);
    if (key.status == DecodedKey::Status::need_more) {
      if (!read_more(keyboard, kEscapeDelayMs)) waited = true;
      continue;
    }
    keyboard.undecoded.erase(0, key.consumed);
    if (key.keys == std::string(1, char(kCtrlC)))
      host::raise_break();  // the break handler ends the program; ignored, no key
    else keyboard.keys += key.keys;
  }
}

}  // namespace

uint8_t read_key(Keyboard& keyboard) {
  decode_next(keyboard);
  auto key = uint8_t(keyboard.keys[0]);
  keyboard.keys.erase(0, 1);
  return key;
}

}  // namespace haldrun::console
