#include "console/keyboard.h"

#include <csignal>

#include "console/key_decoder.h"
#include "console/key_input.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kCtrlC = 3;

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
      std::raise(SIGINT);  // the break handler ends the program; ignored, no key
    else
      keyboard.keys += key.keys;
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
