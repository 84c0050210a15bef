#include "console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/key_decoder.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kCtrlC = 3;

// Appends what the fd has; waits at most timeout_ms (-1: for ever). Returns
// false when nothing came in time.
bool read_more(Keyboard& keyboard, int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd p{keyboard.fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return false;
  }
  char buffer[256];
  ssize_t n;
  do n = read(keyboard.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    keyboard.ended = true;  // a closed pipe, a hung-up terminal, a bad fd alike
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
